// The console streams of the runtime's stdio: stdout is handle 1 and stderr
// handle 2, each line ending in CR LF as on DOS. What they write goes out
// through console_write, which the host gives (the tests, a fake of it).
#pragma once

#include <cstddef>

// Writes all of the bytes to the handle, or as many as it can: false when
// a write moved nothing (the console is gone, or its disk full).
bool console_write(int handle, const char* bytes, std::size_t count);

// Writes out what both streams hold; the host calls it before the program ends.
void flush_console_files();
