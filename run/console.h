// The two console streams. A run writes normal output to console_out and
// messages to console_err; tests point them at memory streams.
#pragma once

#include <cstdio>

extern std::FILE* console_out;
extern std::FILE* console_err;
