#include "image/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/fatal.h"
#include "base/format_count.h"
#include "base/memory.h"
#include "base/settings.h"
#include "image/volume.h"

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

// Room for one figure: the carriage return, the count (at most 20 digits
// and 6 commas) and the space.
constexpr std::size_t figure_room = 28;

// Puts the figure for the block at current_sector, "\r%s " with the count
// right-justified, at `line`; returns its length.
std::size_t put_figure(char* line) {
  uint64_t remaining = (static_cast<uint64_t>(volume_sectors) - current_sector) * sector_size;
  const char* figure = format_count(remaining, 1);
  std::size_t length = std::strlen(figure);
  line[0] = '\r';
  std::memcpy(line + 1, figure, length);
  line[length + 1] = ' ';
  return length + 2;
}

// A large image shows tens of thousands of figures. How often they reach
// the console is the host's matter; the last, 0, says that the pass is done.
void show_remaining() {
  char line[figure_room];
  std::size_t length = put_figure(line);
  show_progress_text(console_out, line, length, current_sector == volume_sectors);
}

// What the flushes of copied blocks would show, a figure a block counting
// from its first sector, handed to the host in one call; the position moves
// past the blocks.
void show_copied(uint32_t blocks) {
  char lines[blocks_per_copy * figure_room];
  std::size_t length = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    length += put_figure(lines + length);
    current_sector += buffer_size / sector_size;
  }
  show_progress_text(console_out, lines, length, false);
}

}  // namespace

void rewind_stream() {
  current_sector = 0;
  sector_fill = 0;
  buffer_fill = 0;
}

namespace {

void close_if_open(dos_handle& handle) {
  if (handle < 0) return;
  close_handle(handle);
  handle = -1;
}

}  // namespace

void close_stream_files() {
  close_if_open(source_handle);
  close_if_open(image_handle);
}

void release_out_buffer() {
  if (out_buffer == nullptr) return;
  release_block(out_buffer);
  out_buffer = nullptr;
}

void refuse_volume_too_large() {
  refuse("", volume_too_large_text, image_name,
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
  if (show_progress != 0)
    show_copied(blocks);
  else
    current_sector += blocks * (buffer_size / sector_size);
  return wanted;
}
