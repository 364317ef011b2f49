#include "image/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/volume.h"
#include "run/console.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/settings.h"

dos_handle image_handle = -1;
dos_handle source_handle = -1;
uint32_t current_sector = 0;
uint16_t sector_fill = 0;
int16_t buffer_fill = 0;
uint8_t* out_buffer = nullptr;

namespace {

// Blocks asked of the host at once. Copies of one block at a time cost as
// much as reading and writing it; from about 16 blocks up the cost per byte
// hardly falls, and a batch stays short enough for the display to move on.
constexpr uint32_t blocks_per_copy = 64;

// The figure for the block at current_sector, "\r%s " with the count
// right-justified, put together here and handed to the host in one call: a
// large image shows tens of thousands of them. How often they reach the
// console is the host's matter; the last, 0, says that the pass is done.
void show_remaining() {
  uint64_t remaining = (static_cast<uint64_t>(volume_sectors) - current_sector) * sector_size;
  const char* figure = format_count(remaining, 1);
  std::size_t length = std::strlen(figure);
  char line[32] = "\r";
  std::memcpy(line + 1, figure, length);
  line[length + 1] = ' ';
  show_progress_text(console_out, line, length + 2, remaining == 0);
}

}  // namespace

void rewind_stream() {
  current_sector = 0;
  sector_fill = 0;
  buffer_fill = 0;
}

void refuse_volume_too_large() {
  refuse("", "Volume too large: image file %s would take more than %s sectors", image_name,
         format_count(most_volume_sectors, 0));
  stop_counting();
}

void flush_buffer() {
  auto wanted = static_cast<uint16_t>(buffer_fill);
  if (write_handle(image_handle, out_buffer, wanted) < wanted) fatal("File write error");
  buffer_fill = 0;
  if (show_progress != 0) show_remaining();
}

uint32_t copy_blocks(dos_handle source, uint32_t count) {
  uint32_t blocks = std::min(count / buffer_size, blocks_per_copy);
  if (blocks == 0 || buffer_fill != 0 || sector_fill != 0) return 0;
  uint32_t wanted = blocks * buffer_size;
  int32_t moved = copy_to_image(source, image_handle, wanted);
  if (moved < 0) fatal("File write error");
  if (moved != static_cast<int32_t>(wanted)) return 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    // What a flush of a block of file data shows: its figure counts from the block's first sector.
    if (show_progress != 0) show_remaining();
    current_sector += buffer_size / sector_size;
  }
  return wanted;
}
