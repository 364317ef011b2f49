// The progress figures for a console that someone watches, on a host that
// writes them from the run's own thread: held and let go in bursts, the
// first figure of a run at once, then the figures of each tenth of a second
// together, and whatever is held with the last figure. A write of each
// figure would cost a system call per 16 KiB of image; how a burst is
// written is the host's.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class paced_console {
 public:
  // The next figure goes out at once.
  void restart() { last_burst_ = {}; }
  // Holds the text; true when what is held is due to go out as a burst.
  bool hold(const char* text, std::size_t length, bool last);

  std::string held;

 private:
  std::chrono::steady_clock::time_point last_burst_{};
};
