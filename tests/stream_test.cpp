// The sector output stream: emitters, padding, counting and writing passes,
// block writes, the progress figures and the write error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/memory/memory_services.h"
#include "run/run_state.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace {

// Stands the stream at the start of a pass with a buffer of its own, and puts
// every piece of module state it touches back afterwards.
class stream : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_progress = show_progress;
    saved_volume = volume_sectors;
    reset_root();
    use_file_services(&services);
    out_buffer = static_cast<uint8_t*>(allocate_block(static_cast<std::size_t>(buffer_size)));
    std::memset(out_buffer, 0x5A, static_cast<std::size_t>(buffer_size));
    show_progress = 0;
    image_handle = -1;
    rewind_stream();
  }
  void TearDown() override {
    if (image_handle >= 0) close_handle(image_handle);
    image_handle = -1;
    free_all();
    rewind_stream();
    use_file_services(nullptr);
    show_progress = saved_progress;
    volume_sectors = saved_volume;
  }

  void open_image() { image_handle = services.create_file("IMG.ISO"); }
  std::string buffered() const {
    return std::string(reinterpret_cast<const char*>(out_buffer), static_cast<std::size_t>(buffer_fill));
  }
  std::string written() { return services.written["IMG.ISO"]; }

  memory_file_services services;
  console_capture console;
  uint16_t saved_progress = 0;
  uint32_t saved_volume = 0;
};

struct emitter_case {
  const char* name;
  std::function<void()> emit;
  std::vector<uint8_t> bytes;
};

const std::vector<emitter_case>& emitter_cases() {
  static const std::vector<emitter_case> cases = {
      {"put_byte", [] { put_byte(0xAB); }, {0xAB}},
      {"put_le16", [] { put_le16(0x3412); }, {0x12, 0x34}},
      {"put_be16", [] { put_be16(0x3412); }, {0x34, 0x12}},
      {"put_both16", [] { put_both16(0x3412); }, {0x12, 0x34, 0x34, 0x12}},
      {"put_le32", [] { put_le32(0x04030201); }, {0x01, 0x02, 0x03, 0x04}},
      {"put_be32", [] { put_be32(0x04030201); }, {0x04, 0x03, 0x02, 0x01}},
      {"put_both32", [] { put_both32(0x04030201); }, {0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01}},
      {"put_both32 high bits", [] { put_both32(0xF00000FFu); },
       {0xFF, 0x00, 0x00, 0xF0, 0xF0, 0x00, 0x00, 0xFF}},
      {"put_string", [] { put_string("CD001"); }, {'C', 'D', '0', '0', '1'}},
      {"put_string empty", [] { put_string(""); }, {}},
      {"put_repeat 0", [] { put_repeat(0, 0xFF); }, {}},
      {"put_repeat 3", [] { put_repeat(3, 0x20); }, {0x20, 0x20, 0x20}},
      {"pad_sector at a boundary", [] { pad_sector(); }, {}},
  };
  return cases;
}

TEST_F(stream, EmittersWriteTheirBytesInOrder) {
  open_image();
  for (const emitter_case& c : emitter_cases()) {
    SCOPED_TRACE(c.name);
    rewind_stream();
    c.emit();
    EXPECT_EQ(buffered(), std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(sector_fill, c.bytes.size());
    EXPECT_EQ(current_sector, 0u);
  }
  EXPECT_TRUE(services.write_sizes.empty());
}

TEST_F(stream, EmittersOnlyCountInTheCountingPass) {
  for (const emitter_case& c : emitter_cases()) {
    SCOPED_TRACE(c.name);
    rewind_stream();
    c.emit();
    EXPECT_EQ(sector_fill, c.bytes.size());
    EXPECT_EQ(buffer_fill, 0);
  }
  EXPECT_EQ(out_buffer[0], 0x5A);  // the buffer is never touched
}

TEST_F(stream, PadSectorFillsUpToTheNextBoundaryOnly) {
  open_image();
  put_byte(0xEE);
  pad_sector();
  EXPECT_EQ(current_sector, 1u);
  EXPECT_EQ(sector_fill, 0u);
  ASSERT_EQ(buffer_fill, 2048);
  EXPECT_EQ(buffered(), "\xEE" + std::string(2047, '\0'));
  pad_sector();  // at the boundary now: nothing more
  EXPECT_EQ(buffer_fill, 2048);

  put_repeat(2049, 0x11);  // one sector and one byte further
  pad_sector();
  EXPECT_EQ(current_sector, 3u);
  EXPECT_EQ(sector_fill, 0u);
  EXPECT_EQ(buffer_fill, 3 * 2048);
  EXPECT_EQ(out_buffer[2 * 2048], 0x11);
  EXPECT_EQ(out_buffer[2 * 2048 + 1], 0x00);
  EXPECT_EQ(out_buffer[3 * 2048 - 1], 0x00);
}

// Padding that completes the buffer writes it before the sector is counted,
// exactly as when the last byte comes through put_byte.
TEST_F(stream, PadSectorThatFillsTheBufferFlushesItFirst) {
  open_image();
  show_progress = 1;
  volume_sectors = 100;
  put_repeat(7 * sector_size + 5, 0x33);
  pad_sector();
  EXPECT_EQ(services.write_sizes, std::vector<uint32_t>{16384});
  EXPECT_EQ(written(), std::string(7 * sector_size + 5, '\x33') + std::string(sector_size - 5, '\0'));
  EXPECT_EQ(console.out(), "\r      190,464 ");  // (100 - 7) x 2048
  EXPECT_EQ(buffer_fill, 0);
  EXPECT_EQ(current_sector, 8u);
  EXPECT_EQ(sector_fill, 0u);

  put_byte(0x44);  // the next block starts afresh
  pad_sector();
  EXPECT_EQ(buffered(), "\x44" + std::string(sector_size - 1, '\0'));
  EXPECT_EQ(current_sector, 9u);
}

TEST_F(stream, RepeatOf32768IsSixteenSectors) {
  put_repeat(32768, 0);
  EXPECT_EQ(current_sector, 16u);
  EXPECT_EQ(sector_fill, 0u);

  rewind_stream();
  open_image();
  put_repeat(32768, 0);
  EXPECT_EQ(current_sector, 16u);
  EXPECT_EQ(sector_fill, 0u);
  EXPECT_EQ(buffer_fill, 0);
  EXPECT_EQ(services.write_sizes, (std::vector<uint32_t>{16384, 16384}));
  EXPECT_EQ(written(), std::string(32768, '\0'));
}

TEST_F(stream, CountingPassOf5000Bytes) {
  for (int i = 0; i < 5000; ++i) put_byte(static_cast<uint8_t>(i));
  EXPECT_EQ(current_sector, 2u);
  EXPECT_EQ(sector_fill, 904u);
  EXPECT_EQ(buffer_fill, 0);
  EXPECT_TRUE(services.write_sizes.empty());
  EXPECT_TRUE(services.written.empty());
  EXPECT_EQ(out_buffer[0], 0x5A);
}

TEST_F(stream, The16384thByteWritesOneFullBlock) {
  open_image();
  std::string expected;
  for (int i = 0; i < 16383; ++i) {
    auto b = static_cast<uint8_t>(i % 251);
    put_byte(b);
    expected.push_back(static_cast<char>(b));
  }
  EXPECT_TRUE(services.write_sizes.empty());
  EXPECT_EQ(buffer_fill, 16383);
  EXPECT_EQ(current_sector, 7u);
  EXPECT_EQ(sector_fill, 2047u);

  put_byte(0xC3);
  expected.push_back('\xC3');
  EXPECT_EQ(services.write_sizes, std::vector<uint32_t>{16384});
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(buffer_fill, 0);
  EXPECT_EQ(current_sector, 8u);
  EXPECT_EQ(sector_fill, 0u);
}

TEST_F(stream, ProgressFiguresFollowEachFlush) {
  open_image();
  show_progress = 1;
  volume_sectors = 100;
  put_repeat(16384, 0x01);
  EXPECT_EQ(console.out(), "\r      190,464 ");  // (100 - 7) x 2048

  put_repeat(static_cast<uint32_t>(92 * sector_size), 0x02);  // up to the end of sector 99
  if (buffer_fill > 0) flush_buffer();                         // as the driver ends the pass
  EXPECT_EQ(current_sector, 100u);
  std::string shown = console.out();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 13);  // twelve full blocks and the rest
  EXPECT_EQ(shown.substr(15, 15), "\r      174,080 ");          // (100 - 15) x 2048
  EXPECT_EQ(shown.substr(shown.size() - 30), "\r       10,240 \r            0 ");
  EXPECT_EQ(services.write_sizes.size(), 13u);
  EXPECT_EQ(services.write_sizes.back(), 4u * 2048u);
}

TEST_F(stream, NoProgressWithoutTheOption) {
  open_image();
  volume_sectors = 100;
  put_repeat(3 * 16384, 0x01);
  EXPECT_EQ(services.write_sizes.size(), 3u);
  EXPECT_EQ(console.out(), "");
}

TEST_F(stream, ProgressFigureIsComputedIn64Bits) {
  open_image();
  show_progress = 1;
  volume_sectors = 4000000;  // 8,192,000,000 bytes, past 32 bits
  put_repeat(16384, 0);
  EXPECT_EQ(console.out(), "\r8,191,985,664 ");  // (4000000 - 7) x 2048
}

TEST_F(stream, ShortWriteEndsTheRunWithTheImageClosed) {
  open_image();
  show_progress = 1;
  volume_sectors = 100;
  services.write_capacity = 100;
  int status = 0;
  try {
    put_repeat(16384, 0x07);
    FAIL() << "the short write went unnoticed";
  } catch (const fatal_exit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.err(), "File write error\n");
  EXPECT_EQ(console.out(), "");  // no figure for the lost block
  EXPECT_EQ(services.closes, 1);
  EXPECT_EQ(services.open_handles(), 0);
  EXPECT_EQ(image_handle, -1);
  EXPECT_EQ(out_buffer, nullptr);
  EXPECT_EQ(written(), std::string(100, '\x07'));  // kept as far as it got
}

TEST_F(stream, FailedWriteEndsTheRun) {
  open_image();
  dos_handle image = image_handle;
  image_handle = static_cast<dos_handle>(image + 40);  // a handle the services refuse
  put_repeat(100, 1);
  EXPECT_THROW(flush_buffer(), fatal_exit);
  EXPECT_EQ(console.err(), "File write error\n");
  EXPECT_EQ(out_buffer, nullptr);
  close_handle(image);
}

TEST_F(stream, SectorCountGoesPast65535WithoutWrapping) {
  for (int i = 0; i < 4100; ++i) put_repeat(32768, 0);  // 65,600 sectors counted
  EXPECT_EQ(current_sector, 65600u);
  EXPECT_EQ(sector_fill, 0u);

  current_sector = 65535;
  sector_fill = 2047;
  put_byte(0);
  EXPECT_EQ(current_sector, 65536u);
  EXPECT_EQ(sector_fill, 0u);
}

// The count reaches the last sector number a 32-bit field holds and stops
// there: the byte or the padding that would begin one sector more ends the
// run instead of wrapping round to sector 0.
TEST_F(stream, SectorCountStopsAtTheLast32BitSectorNumber) {
  std::strcpy(image_name, "IMG.ISO");
  const std::string refusal = "Volume too large: image file IMG.ISO would take more than 4,294,967,295 sectors\n";
  const std::vector<std::pair<const char*, std::function<void()>>> enders = {
      {"put_byte", [] { put_byte(0); }},
      {"pad_sector", [] { pad_sector(); }},
      {"put_repeat", [] { put_repeat(4096, 0); }},
  };
  for (const auto& [what, end_sector] : enders) {
    SCOPED_TRACE(what);
    current_sector = 0xFFFFFFFEu;
    sector_fill = 2047;
    put_byte(0);  // completes sector 4,294,967,294: the count is now the largest
    EXPECT_EQ(current_sector, 0xFFFFFFFFu);
    put_byte(0);
    std::size_t seen = console.err().size();
    if (std::string(what) == "put_byte") put_repeat(2046, 0);  // up to the sector's last byte
    EXPECT_THROW(end_sector(), fatal_exit);
    EXPECT_EQ(console.err().substr(seen), refusal);
    EXPECT_EQ(current_sector, 0xFFFFFFFFu);
    out_buffer = static_cast<uint8_t*>(allocate_block(static_cast<std::size_t>(buffer_size)));  // fatal freed it
  }
  image_name[0] = '\0';
}

}  // namespace
