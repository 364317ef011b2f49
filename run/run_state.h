// The start and the end of every run, over every subsystem's state: this is
// the one layer that stands above them all. A run starts with each module's
// state as at program start, so that it never sees what an earlier one in
// the same process left behind; the driver, torvex-check's scan of a source
// tree and the tests all start here.
#pragma once

void reset_run_state();

// Releases every node of the allocation list and the output buffer, each
// subsystem its own. Safe to call any number of times.
void free_all();
