// The run driver: one whole run of the tool, from the command line to the
// closed image. Safe to call many times in one process; each run starts from
// fresh state.
#pragma once

// Returns the exit status: 0 when the image was made, 1 otherwise.
int run_torvex(int argc, char** argv);
