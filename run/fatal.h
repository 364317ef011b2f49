// The one error path of a run.
#pragma once

#include "run/console.h"

// What fatal throws; only the run driver catches it.
struct fatal_exit {
  int status;
};

// Prints the message (control bytes escaped, as every console line) and a
// line break on the error stream, closes the image if it is open, releases
// all memory and unwinds to the driver, which ends the run with exit status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(TORVEX_PRINTF_FORMAT, 1, 2)));
