// The progress display on a terminal. A terminal can take longer to show a
// figure than the run takes to make the next, and a write a figure would
// cost a system call per 16 KiB of image, so the run only appends each
// figure to what is held, and the pusher, a thread of the console's own,
// writes and flushes what is held every push_interval while the run goes on.
// Anywhere else nobody watches the figures move, and the stream's own buffer
// takes them as they come (isatty).
//
// Who owns what: held is guarded by lock; going_out is the pusher's alone;
// the stream is written by the pusher from the first figure until settle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class posix_console {
 public:
  posix_console() = default;
  posix_console(const posix_console&) = delete;
  posix_console& operator=(const posix_console&) = delete;
  ~posix_console() { settle(); }

  // False when the stream is no terminal, or no thread is to be had: the
  // caller writes the text itself.
  bool show(std::FILE* stream, const char* text, std::size_t length);
  // Everything handed over is out, the pusher joined; the next figure
  // looks at its stream again.
  void settle();

 private:
  void push();

  std::FILE* stream_ = nullptr;  // the run's, once its first figure came
  bool watched_ = false;
  std::mutex lock_;
  std::condition_variable settling_called_;
  std::string held_;
  bool settling_ = false;  // under lock_: the pusher writes what is held and ends
  std::string going_out_;
  std::thread pusher_;
};
