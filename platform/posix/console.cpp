#include "platform/posix/console.h"

#include <unistd.h>

#include <system_error>

namespace {

void write_out(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

void posix_console::restart() {
  settle();
  pace_.restart();
}

bool posix_console::show(std::FILE* stream, const char* text, std::size_t length, bool last) {
  if (stream != stream_) {
    settle();
    stream_ = stream;
    watched_ = ::isatty(::fileno(stream)) != 0;
  }
  if (!watched_) return false;
  if (pace_.hold(text, length, last)) push();
  return true;
}

void posix_console::push() {
  if (pusher_.joinable()) pusher_.join();
  going_out_.swap(pace_.held);
  pace_.held.clear();
  std::FILE* stream = stream_;
  try {
    pusher_ = std::thread([this, stream] {
      write_out(stream, going_out_);
      std::fflush(stream);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the run writes it itself.
    write_out(stream, going_out_);
    std::fflush(stream);
  }
}

void posix_console::settle() {
  if (pusher_.joinable()) pusher_.join();
  if (!pace_.held.empty()) write_out(stream_, pace_.held);
  pace_.held.clear();
  stream_ = nullptr;
}
