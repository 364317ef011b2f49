// The one error path of a run.
#pragma once

// What fatal throws; only the run driver catches it.
struct fatal_exit {
  int status;
};

// Prints the message and a line break on the error stream, closes the image
// if it is open, releases all memory and unwinds to the driver, which ends the
// run with exit status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
