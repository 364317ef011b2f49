#include "image/stream.h"

#include <chrono>

#include "image/volume.h"
#include "run/console.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/settings.h"

dos_handle image_handle = -1;
uint32_t current_sector = 0;
uint16_t sector_fill = 0;
int16_t buffer_fill = 0;
uint8_t* out_buffer = nullptr;

namespace {

// The display is printed after every flush but pushed to the console only
// every so often: a flush of the console per block would cost a system call
// per 16 KiB and slow a large image down.
constexpr auto progress_interval = std::chrono::milliseconds(100);
std::chrono::steady_clock::time_point last_shown;

void show_remaining() {
  uint64_t remaining = (static_cast<uint64_t>(volume_sectors) - current_sector) * sector_size;
  std::fprintf(console_out, "\r%s ", format_count(remaining, 1));
  auto now = std::chrono::steady_clock::now();
  if (remaining == 0 || now - last_shown >= progress_interval) {
    std::fflush(console_out);
    last_shown = now;
  }
}

}  // namespace

void rewind_stream() {
  current_sector = 0;
  sector_fill = 0;
  buffer_fill = 0;
  last_shown = {};  // the first figure of a pass is pushed at once
}

void refuse_volume_too_large() {
  fatal("Volume too large: image file %s would take more than %s sectors", image_name,
        format_count(most_volume_sectors, 0));
}

void flush_buffer() {
  auto wanted = static_cast<uint16_t>(buffer_fill);
  if (write_handle(image_handle, out_buffer, wanted) < wanted) fatal("File write error");
  buffer_fill = 0;
  if (show_progress != 0) show_remaining();
}
