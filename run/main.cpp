#include <cstdio>

#include "run/driver.h"

#if !defined(_WIN32) && !defined(__MSDOS__)
#include <unistd.h>

namespace {

// Room for some four thousand progress figures. A terminal's standard
// output otherwise goes out every kilobyte, some seventy figures, and on a
// large image those writes cost more than the rest of the display. The
// stream stays line-buffered on a terminal, so a line still shows as it ends.
char standard_output_room[1 << 16];

}  // namespace
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32) && !defined(__MSDOS__)
  std::setvbuf(stdout, standard_output_room, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof standard_output_room);
#endif
  return run_torvex(argc, argv);
}
