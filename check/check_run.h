// One run of torvex-check: the image's structure, then, given a source
// directory, the image against it. Prints every finding and a summary on
// standard output; the exit status is 0 when clean, 1 when problems were
// found, 2 when the image (or the source) cannot be read at all.
#pragma once

int run_torvex_check(int argc, char** argv);
