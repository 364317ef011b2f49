// The sector output stream. Every byte of both passes goes through put_byte:
// with no image open (the counting pass) it only advances the position; with
// the image open it also collects the byte in out_buffer, which goes to the
// image in whole blocks of 16384 bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/file_services.h"

constexpr uint32_t sector_size = 2048;
constexpr int16_t buffer_size = block_size;  // out_buffer holds one block
// The most sectors a volume can have: its size and every extent are 32 bits.
constexpr uint32_t most_volume_sectors = UINT32_MAX;
// How a volume past it is refused: the image's name, then most_volume_sectors
// as format_count gives it. torvex-stage tells a stage too large in these words.
constexpr char volume_too_large_text[] = "Volume too large: image file %s would take more than %s sectors";

extern dos_handle image_handle;  // -1 while no image is open
// The file whose data the writing pass is copying, -1 between files: fatal
// closes it, as it closes the image.
extern dos_handle source_handle;
extern uint32_t current_sector;   // whole sectors emitted so far in this pass
extern uint16_t sector_fill;      // bytes emitted into current_sector
extern int16_t buffer_fill;       // bytes waiting in out_buffer
extern uint8_t* out_buffer;

// Writes the buffered bytes to the image and updates the progress display.
void flush_buffer();

// Position counters to the start of a pass.
void rewind_stream();

// What a failed run's stream still holds: the file being copied and the
// image are closed if open (the result no longer matters), and out_buffer
// is released. Each is safe to call any number of times.
void close_stream_files();
void release_out_buffer();

// Refuses the tree, whose volume would have more than most_volume_sectors,
// and ends the count. The counting pass meets it first, before the image is
// created.
[[noreturn]] void refuse_volume_too_large();

// Counts one more whole sector, never past most_volume_sectors.
inline void count_sector() {
  if (current_sector == most_volume_sectors) refuse_volume_too_large();
  ++current_sector;
}

// Moves whole blocks of the source file, up to `count` bytes from where it
// stands, to the image inside the host, without passing them through
// out_buffer. Only at a block boundary of the writing pass (nothing
// buffered, sector_fill 0); the position and the progress display then move
// on block by block just as if each block had been read into the buffer
// and flushed. Returns the bytes moved, 0 when the host did not move them:
// the caller then reads them into the buffer itself, where any read or
// write fault shows as it always does.
uint32_t copy_blocks(dos_handle source, uint32_t count);

inline void put_byte(uint8_t b) {
  if (image_handle >= 0) {
    out_buffer[buffer_fill++] = b;
    if (buffer_fill == buffer_size) flush_buffer();
  }
  if (++sector_fill == sector_size) {
    count_sector();
    sector_fill = 0;
  }
}

inline void put_le16(uint16_t v) {
  put_byte(static_cast<uint8_t>(v));
  put_byte(static_cast<uint8_t>(v >> 8));
}

inline void put_be16(uint16_t v) {
  put_byte(static_cast<uint8_t>(v >> 8));
  put_byte(static_cast<uint8_t>(v));
}

inline void put_both16(uint16_t v) {
  put_le16(v);
  put_be16(v);
}

inline void put_le32(uint32_t v) {
  put_byte(static_cast<uint8_t>(v));
  put_byte(static_cast<uint8_t>(v >> 8));
  put_byte(static_cast<uint8_t>(v >> 16));
  put_byte(static_cast<uint8_t>(v >> 24));
}

inline void put_be32(uint32_t v) {
  put_byte(static_cast<uint8_t>(v >> 24));
  put_byte(static_cast<uint8_t>(v >> 16));
  put_byte(static_cast<uint8_t>(v >> 8));
  put_byte(static_cast<uint8_t>(v));
}

inline void put_both32(uint32_t v) {
  put_le32(v);
  put_be32(v);
}

inline void put_string(const char* s) {
  while (*s != '\0') put_byte(static_cast<uint8_t>(*s++));
}

// The same bytes as put_byte would emit one by one, stored a run at a time:
// the system area and every file's last sector are long runs, and byte by
// byte they showed up in the profiles (of a tree of small files, and of
// TORVEX.EXE). A run ends at the sector's end or the buffer's end,
// whichever comes first, and the flush comes before the sector is counted,
// just as when put_byte fills the buffer.
inline void put_repeat(uint32_t count, uint8_t b) {
  while (count != 0) {
    auto run = static_cast<uint16_t>(count < sector_size - sector_fill ? count : sector_size - sector_fill);
    if (image_handle >= 0) {
      auto room = static_cast<uint16_t>(buffer_size - buffer_fill);
      if (run > room) run = room;
      std::memset(out_buffer + buffer_fill, b, run);
      buffer_fill = static_cast<int16_t>(buffer_fill + run);
      if (buffer_fill == buffer_size) flush_buffer();
    }
    count -= run;
    sector_fill = static_cast<uint16_t>(sector_fill + run);
    if (sector_fill == sector_size) {
      count_sector();
      sector_fill = 0;
    }
  }
}

// Zero bytes up to the next sector boundary.
inline void pad_sector() {
  if (sector_fill != 0) put_repeat(sector_size - sector_fill, 0);
}
