// The one error path of a run.
#pragma once

#include <cstdio>

// The format check follows the stdio that std::vfprintf is: under mingw-w64
// that is its C99 one (%zu and the like), not the Microsoft one.
#ifdef __MINGW_PRINTF_FORMAT
#define TORVEX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TORVEX_PRINTF_FORMAT printf
#endif

// What fatal throws; only the run driver catches it.
struct fatal_exit {
  int status;
};

// Prints the message and a line break on the error stream, closes the image
// if it is open, releases all memory and unwinds to the driver, which ends the
// run with exit status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(TORVEX_PRINTF_FORMAT, 1, 2)));
