// One run is one process: once fatal has cleaned up, the run's last steps
// are made here and the process ends. Nothing unwinds, so the core needs no
// exception runtime.
#include <cstdlib>
#include <new>

#include "base/fatal.h"
#include "base/run_end.h"
#include "run/driver.h"

namespace {

// Called by operator new when it cannot get the memory, and never returns.
// Should fatal's own message find no memory either, operator new then ends
// the process rather than calling back in here.
void out_of_memory() {
  std::set_new_handler(nullptr);
  fatal("Insufficient memory");
}

}  // namespace

int run_guarded(int (*steps)(int argc, char** argv), int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  return steps(argc, argv);
}

void end_after_fatal(int status) {
  finish_run();
  std::exit(status);
}

// Only a tree check counts on past a refusal, and a tree check unwinds: in
// a run of torvex the refusal has ended the run already.
void stop_counting() { std::abort(); }
