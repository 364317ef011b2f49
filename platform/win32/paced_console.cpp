#include "platform/win32/paced_console.h"

namespace {

constexpr auto burst_interval = std::chrono::milliseconds(100);

}  // namespace

bool paced_console::hold(const char* text, std::size_t length, bool last) {
  held.append(text, length);
  auto now = std::chrono::steady_clock::now();
  if (!last && now - last_burst_ < burst_interval) return false;
  last_burst_ = now;
  return true;
}
