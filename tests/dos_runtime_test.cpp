// The C library that TORVEX.EXE carries, built here under names of its own
// and held against the host's: formatting, the string and memory functions,
// 64-bit division, the heap, and the console streams with their CR LF.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/runtime/runtime.h"

namespace {

std::string written[3];  // what console_write got, by handle
int writes[3];            // how often it was called, by handle
bool full[3];             // handles whose writes move nothing, as on a full disk

}  // namespace

bool console_write(int handle, const char* bytes, std::size_t count) {
  ++writes[handle];
  if (full[handle]) return false;
  written[handle].append(bytes, count);
  return true;
}

namespace {

std::string host_format(const char* format, std::va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  return text;
}

std::string own_format(const char* format, std::va_list arguments) {
  char text[256];
  dos_vsnprintf(text, sizeof text, format, arguments);
  return text;
}

// The same arguments through both, and the host's count beside our own.
void expect_as_host(const char* format, ...) {
  std::va_list a, b, c, d;
  va_start(a, format);
  va_copy(b, a);
  va_copy(c, a);
  va_copy(d, a);
  EXPECT_EQ(own_format(format, a), host_format(format, b)) << format;
  EXPECT_EQ(dos_vsnprintf(nullptr, 0, format, c), std::vsnprintf(nullptr, 0, format, d)) << format;
  va_end(a);
  va_end(b);
  va_end(c);
  va_end(d);
}

TEST(dos_runtime_format, prints_as_the_host_does) {
  expect_as_host("plain text");
  expect_as_host("%d|%i|%d|%d", 0, -1, INT32_MIN, INT32_MAX);
  expect_as_host("%u|%u|%x|%X|%o|%#x|%#o|%#x", 0u, 4294967295u, 0xBEEFu, 0xBEEFu, 8u, 255u, 8u, 0u);
  expect_as_host("%5d|%-5d|%05d|%+d|% d|%+05d|%.3d|%8.3d|%-8.3d|%.0d", 42, 42, -42, 7, 7, -3, 5, 5, 5, 0);
  expect_as_host("%*d|%-*d|%*d|%.*d", 6, 1, 6, 2, -6, 3, 4, 9);
  expect_as_host("%ld|%lu|%lld|%llu|%llx", -123456789L, 3000000000UL, INT64_MIN, UINT64_MAX, 0x123456789abcdefULL);
  expect_as_host("%hd|%hu|%hhd|%hhu|%zu|%zd|%jd|%td", 70000, 70000, 300, 300, std::size_t{123}, std::size_t{5},
                 intmax_t{-9}, std::ptrdiff_t{-4});
  expect_as_host("%s|%10s|%-10s|%.2s|%.*s|%5.1s|%s", "text", "right", "left", "cut", 3, "longer", "xy", "");
  expect_as_host("%c|%3c|%-3c|%%|100%%", 'A', 'b', 'c');
  expect_as_host("%d: file %s\n", 3, "SRC/DOCS/README.TXT");
}

TEST(dos_runtime_format, counts_what_does_not_fit_and_always_ends_the_text) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(dos_snprintf(text, sizeof text, "%s-%d", "abcdef", 12345), 12);
  EXPECT_STREQ(text, "abcdef-");
  EXPECT_EQ(dos_snprintf(text, 1, "%d", 5), 1);
  EXPECT_STREQ(text, "");
  text[0] = 'x';
  EXPECT_EQ(dos_snprintf(text, 0, "%d", 5), 1);
  EXPECT_EQ(text[0], 'x');
}

TEST(dos_runtime_strings, compare_find_and_copy_as_the_host_does) {
  const char* words[] = {"", "a", "b", "ab", "abc", "abd", "ABC", "\xff", "\x01", "same", "samE"};
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const char* a : words) {
    EXPECT_EQ(dos_strlen(a), std::strlen(a));
    for (const char* b : words) {
      EXPECT_EQ(sign(dos_strcmp(a, b)), sign(std::strcmp(a, b))) << a << " " << b;
      for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(sign(dos_strncmp(a, b, n)), sign(std::strncmp(a, b, n))) << a << " " << b << " " << n;
        std::size_t shorter = std::min(std::strlen(a), std::strlen(b)) + 1;
        std::size_t m = std::min(n, shorter);
        EXPECT_EQ(sign(dos_memcmp(a, b, m)), sign(std::memcmp(a, b, m)));
        EXPECT_EQ(dos_bcmp(a, b, m) == 0, std::memcmp(a, b, m) == 0);
      }
    }
  }
  const char path[] = "C:\\SRC\\DOCS\\README.TXT";
  for (int c : {'\\', 'C', 'T', '.', 'z', '\0'}) {
    EXPECT_EQ(dos_strchr(path, c), std::strchr(path, c)) << char(c);
    EXPECT_EQ(dos_strrchr(path, c), std::strrchr(path, c)) << char(c);
  }
  char ours[8], hosts[8];
  for (const char* from : {"", "abc", "abcdefgh", "abcdefghijk"}) {
    std::memset(ours, '?', sizeof ours);
    std::memset(hosts, '?', sizeof hosts);
    dos_strncpy(ours, from, 6);
    std::strncpy(hosts, from, 6);
    EXPECT_EQ(std::memcmp(ours, hosts, sizeof ours), 0) << from;
  }
}

TEST(dos_runtime_memory, moves_fills_and_overlaps_as_the_host_does) {
  std::mt19937 random(29);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> ours(64), hosts;
    for (auto& b : ours) b = static_cast<unsigned char>(random());
    hosts = ours;
    std::size_t from = random() % 32, to = random() % 32, count = random() % 32;
    switch (round % 3) {
      case 0:
        dos_memmove(ours.data() + to, ours.data() + from, count);
        std::memmove(hosts.data() + to, hosts.data() + from, count);
        break;
      case 1:
        dos_memcpy(ours.data() + 32 + to % 8, ours.data() + from % 16, count % 16);  // apart, as memcpy asks
        std::memcpy(hosts.data() + 32 + to % 8, hosts.data() + from % 16, count % 16);
        break;
      default:
        dos_memset(ours.data() + from, static_cast<int>(round), count);
        std::memset(hosts.data() + from, static_cast<int>(round), count);
    }
    ASSERT_EQ(ours, hosts) << "round " << round;
  }
}

TEST(dos_runtime_arithmetic, divides_64_bit_numbers_as_the_host_does) {
  std::mt19937_64 random(29);
  std::vector<uint64_t> values = {0, 1, 2, 3, 7, 10, 2047, 2048, 0xFFFFFFFF, 0x100000000, UINT64_MAX, UINT64_MAX - 1,
                                  uint64_t{1} << 63};
  for (int i = 0; i < 200; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t a : values)
    for (uint64_t b : values) {
      if (b == 0) continue;
      ASSERT_EQ(dos___udivdi3(a, b), a / b) << a << " / " << b;
      ASSERT_EQ(dos___umoddi3(a, b), a % b) << a << " % " << b;
      auto x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
      if (x == INT64_MIN && y == -1) continue;  // overflows on the host too
      ASSERT_EQ(dos___divdi3(x, y), x / y) << x << " / " << y;
      ASSERT_EQ(dos___moddi3(x, y), x % y) << x << " % " << y;
    }
}

class dos_runtime_heap : public testing::Test {
 protected:
  static constexpr std::size_t arena_size = 1 << 16;
  void SetUp() override { heap_begin(arena_ + 3, arena_size - 3); }  // an arena that is not aligned
  // The largest block that can be had at once, to a granule.
  std::size_t largest() {
    std::size_t low = 0, high = arena_size;
    while (high - low > 8) {
      std::size_t mid = (low + high) / 2;
      void* block = dos_malloc(mid);
      if (block != nullptr) {
        dos_free(block);
        low = mid;
      } else {
        high = mid;
      }
    }
    return low;
  }
  alignas(16) unsigned char arena_[arena_size];
};

TEST_F(dos_runtime_heap, blocks_are_aligned_apart_and_kept_until_freed) {
  std::mt19937 random(29);
  struct held {
    unsigned char* at;
    std::size_t size;
    unsigned char mark;
  };
  std::vector<held> blocks;
  for (int step = 0; step < 5000; ++step) {
    if (!blocks.empty() && random() % 3 == 0) {
      std::size_t pick = random() % blocks.size();
      for (std::size_t i = 0; i < blocks[pick].size; ++i) ASSERT_EQ(blocks[pick].at[i], blocks[pick].mark);
      dos_free(blocks[pick].at);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(pick));
      continue;
    }
    std::size_t size = random() % 300;
    auto* at = static_cast<unsigned char*>(dos_malloc(size));
    if (at == nullptr) continue;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
    ASSERT_GE(at, arena_);
    ASSERT_LE(at + size, arena_ + arena_size);
    auto mark = static_cast<unsigned char>(step);
    std::memset(at, mark, size);
    blocks.push_back({at, size, mark});
  }
  for (const held& b : blocks)
    for (std::size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.at[i], b.mark);
}

TEST_F(dos_runtime_heap, freed_blocks_merge_back_into_the_whole_arena) {
  std::size_t whole = largest();
  EXPECT_GT(whole, arena_size - 64);
  std::vector<void*> blocks;
  for (void* b; (b = dos_malloc(100)) != nullptr;) blocks.push_back(b);
  EXPECT_GT(blocks.size(), arena_size / 160);  // 100 bytes and a header of 8 (16 on a 64-bit host)
  EXPECT_EQ(dos_malloc(100), nullptr);
  // Every other one, then the rest: merging from both sides.
  for (std::size_t i = 0; i < blocks.size(); i += 2) dos_free(blocks[i]);
  EXPECT_LT(largest(), 400u);
  for (std::size_t i = 1; i < blocks.size(); i += 2) dos_free(blocks[i]);
  EXPECT_EQ(largest(), whole);
}

TEST_F(dos_runtime_heap, calloc_clears_and_realloc_keeps_the_bytes) {
  auto* block = static_cast<unsigned char*>(dos_malloc(64));
  std::memset(block, 0xAA, 64);
  dos_free(block);
  auto* cleared = static_cast<unsigned char*>(dos_calloc(16, 4));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(cleared[i], 0);
  for (int i = 0; i < 64; ++i) cleared[i] = static_cast<unsigned char>(i);
  auto* grown = static_cast<unsigned char*>(dos_realloc(cleared, 1000));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(grown[i], i);
  EXPECT_EQ(dos_calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(dos_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(dos_malloc(arena_size), nullptr);
  dos_free(grown);
  dos_free(nullptr);
}

TEST(dos_runtime_console, lines_end_in_cr_lf_and_stderr_goes_out_at_once) {
  for (auto& w : written) w.clear();
  dos_fputs("one\ntwo", dos_stdout);
  dos_fputc('\n', dos_stdout);
  dos_fprintf(dos_stdout, "%s bytes\n", "1,024");
  dos_fwrite("\r   \n", 1, 5, dos_stdout);
  EXPECT_EQ(written[1], "");  // held until flushed
  dos_fputs("Can't open X\n", dos_stderr);
  EXPECT_EQ(written[2], "Can't open X\r\n");
  dos_fflush(dos_stdout);
  EXPECT_EQ(written[1], "one\r\ntwo\r\n1,024 bytes\r\n\r   \r\n");
  std::string many(2000, 'x');
  dos_fputs(many.c_str(), dos_stdout);
  dos_fflush(nullptr);
  EXPECT_EQ(written[1].size(), 29 + many.size());
}

// A write that moved nothing (a full disk) is not tried again: DOSBox does
// not survive a stream of failing writes to a full drive. The stream stays
// failed for the rest of the process, so this runs last.
TEST(dos_runtime_console, a_stream_whose_write_failed_is_written_no_more) {
  for (auto& w : written) w.clear();
  full[1] = true;
  writes[1] = 0;
  std::string many(5000, 'x');  // ten buffers' worth
  dos_fputs(many.c_str(), dos_stdout);
  dos_fputs("more\n", dos_stdout);
  dos_fflush(dos_stdout);
  EXPECT_EQ(writes[1], 1);
  dos_fputs("still\n", dos_stderr);
  EXPECT_EQ(written[2], "still\r\n");
  full[1] = false;
}

}  // namespace
