// The run driver: one whole run of the tool, from the command line to the
// closed image. Safe to call many times in one process; each run starts from
// fresh state.
#pragma once

// Returns the exit status: 0 when the image was made, 1 otherwise.
int run_torvex(int argc, char** argv);

// What every run of torvex does last, made or failed: the host's services
// end the run, and every progress figure and line is out.
void finish_run();

// The stages of a run that a tree check shares, in the order of a run.
// The source path completed, the tree scanned from root and the directory
// list in path-table order.
void read_source_tree();
// The pass that counts every byte and writes none.
void counting_pass();
