// The two console streams. A run writes normal output to console_out and
// messages to console_err; tests point them at memory streams.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/host_build.h"

extern std::FILE* console_out;
extern std::FILE* console_err;

// The text with every byte below 0x20 and the byte 0x7F shown as \xNN
// (\x1b for ESC), so that no name a line carries can move the cursor or
// clear the screen. Every line that torvex or torvex-check prints goes
// through here.
std::string escaped(std::string_view text);

// Prints the formatted text escaped; the line breaks that end the format
// itself are printed as they are.
void print_escaped(std::FILE* stream, const char* format, ...) __attribute__((format(TORVEX_PRINTF_FORMAT, 2, 3)));
void print_escaped_list(std::FILE* stream, const char* format, std::va_list arguments)
    __attribute__((format(TORVEX_PRINTF_FORMAT, 2, 0)));
