// How a run ends after fatal, one way per build. A build that runs many runs
// in one process (the tool on a hosted system, and with it the tests, the
// fuzzers and the tree check) unwinds to the driver: run/end_unwinding.cpp.
// A host where one run is one process, and which may have no exception
// runtime, ends the process once fatal has cleaned up: run/end_exiting.cpp.
// The build links one of the two (TORVEX_ONE_RUN_PER_PROCESS).
#pragma once

// Runs torvex's run and returns its exit status, fatal's as well. Memory that
// the C++ library cannot get, for the host's own records, say, ends the run
// as fatal's "Insufficient memory".
int run_guarded(int (*steps)(int argc, char** argv), int argc, char** argv);

// What fatal lets go of before the run ends: the files the run holds open
// and all of its memory, each subsystem's own. The subsystems stand above
// fatal, so the driver's layer, which stands above them all, gives it
// (run/run_state.cpp).
void release_failed_run();

// The end of a run that fatal has cleaned up after, with this exit status.
[[noreturn]] void end_after_fatal(int status);
