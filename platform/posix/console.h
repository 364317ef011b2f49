// The progress display on a terminal: the figures go out in bursts
// (paced_console), each written and flushed by a thread of its own while the
// run goes on, since a terminal can take longer to show a burst than the run
// takes to make the next one. Anywhere else nobody watches them move, and
// the stream's own buffer takes them as they come (isatty).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/paced_console.h"

class posix_console {
 public:
  posix_console() = default;
  posix_console(const posix_console&) = delete;
  posix_console& operator=(const posix_console&) = delete;
  ~posix_console() { settle(); }

  // A run begins: its first figure goes out at once.
  void restart();
  // False when the stream is no terminal: the caller writes the text itself.
  bool show(std::FILE* stream, const char* text, std::size_t length, bool last);
  // Everything handed over is out, the pusher joined; the next figure
  // looks at its stream again.
  void settle();

 private:
  void push();

  paced_console pace_;
  std::FILE* stream_ = nullptr;  // the run's, once its first figure came
  bool watched_ = false;
  std::string going_out_;  // the pusher's while it runs
  std::thread pusher_;
};
