// The start of every run: each module's state as at program start, so that
// a run never sees what an earlier one in the same process left behind. The
// driver, torvex-check's scan of a source tree and the tests all start here.
#pragma once

void reset_run_state();
