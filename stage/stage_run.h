// One run of torvex-stage: SOURCE mirrored into STAGE under names that
// torvex takes, each directory where a name in the image differs from the
// original with a TRANS.TBL that lists the originals. What cannot be staged
// is listed, as a tree check lists, and left out; what torvex itself leaves
// out by its rules is left out too, and noted. The exit status is 0 when
// everything was staged, 1 when something listed was left out or torvex
// would refuse the stage as a whole, 2 when the staging could not be done
// (the reason on the error stream).
#pragma once

int run_torvex_stage(int argc, char** argv);
