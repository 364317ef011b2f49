#include "platform/posix/console.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

namespace {

// Short enough that what is held when the run ends, and waits for the
// pusher, is a few kilobytes; long enough that a write takes hundreds of
// figures.
constexpr auto push_interval = std::chrono::milliseconds(10);

}  // namespace

bool posix_console::show(std::FILE* stream, const char* text, std::size_t length) {
  if (stream != stream_) {
    settle();
    stream_ = stream;
    watched_ = ::isatty(::fileno(stream)) != 0;
  }
  if (!watched_) return false;
  if (!pusher_.joinable()) {
    try {
      pusher_ = std::thread([this] { push(); });
    } catch (const std::system_error&) {
      watched_ = false;  // the stream's buffer takes the figures
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  held_.append(text, length);
  return true;
}

void posix_console::push() {
  std::unique_lock<std::mutex> guard(lock_);
  for (bool last = false; !last;) {
    last = settling_called_.wait_for(guard, push_interval, [this] { return settling_; });
    going_out_.swap(held_);
    guard.unlock();
    std::fwrite(going_out_.data(), 1, going_out_.size(), stream_);
    std::fflush(stream_);
    going_out_.clear();
    guard.lock();
  }
}

void posix_console::settle() {
  if (pusher_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      settling_ = true;
    }
    settling_called_.notify_one();
    pusher_.join();
    settling_ = false;
  }
  stream_ = nullptr;
}
