// Runs unwind to the driver: fatal throws fatal_exit, which only the driver
// (and the tree check, and tests) catches, and the process goes on to the
// next run.
#include <new>

#include "base/fatal.h"
#include "base/run_end.h"

int run_guarded(int (*steps)(int argc, char** argv), int argc, char** argv) {
  try {
    try {
      return steps(argc, argv);
    } catch (const std::bad_alloc&) {
      fatal("Insufficient memory");
    }
  } catch (const fatal_exit& exit) {
    return exit.status;
  }
}

void end_after_fatal(int status) { throw fatal_exit{status}; }

void stop_counting() { throw counting_stopped{}; }
