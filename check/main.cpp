/*
 * Passes the command line on and returns the run's exit status.
 */
#include "check/check_run.h"

int main(int argc, char** argv) { return run_torvex_check(argc, argv); }
