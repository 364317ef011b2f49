// Whole blocks of file data that the host copies into the image itself: a
// run that takes that road shows exactly what a run that reads and writes
// every block shows (image, messages, progress figures), whatever faults it
// meets on the way.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

#include "image/stream.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace {

// Bytes that differ from sector to sector, so a misplaced block shows.
std::string patterned(std::size_t length, unsigned seed) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 13 + i / 2048 + seed) & 0xff);
  return text;
}

const std::string a_contents = patterned(300000, 1);  // many blocks, after a part block
const std::string c_contents = patterned(100000, 3);
const std::string d_contents = patterned(3 * 16384, 4);

// src { A.BIN, B.TXT (5000 bytes), D.BIN (three whole blocks), DOCS { C.BIN } }
void build_tree(memory_file_services& services) {
  services.add_directory("src");
  services.add_file("src/A.BIN", a_contents);
  services.add_file("src/B.TXT", patterned(5000, 2));
  services.add_file("src/D.BIN", d_contents);
  services.add_directory("src/DOCS");
  services.add_file("src/DOCS/C.BIN", c_contents);
}

struct copy_case {
  const char* name;
  std::function<void(memory_file_services&)> inject;  // applied alike to both runs
  int status;
};

void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

struct observed {
  run_result result;
  std::string image;
  int open_handles;
  memory_file_services services;
};

void run_with(observed& seen, bool copies, const copy_case& c) {
  build_tree(seen.services);
  seen.services.copies = copies;
  c.inject(seen.services);
  seen.result = run_tool({"-p", "src", "LABEL", "IMG"}, &seen.services);
  seen.image = seen.services.written["IMG"];
  seen.open_handles = seen.services.open_handles();
}

uint64_t total(const std::vector<uint32_t>& sizes) { return std::accumulate(sizes.begin(), sizes.end(), uint64_t{0}); }

class block_copy : public testing::TestWithParam<copy_case> {};

TEST_P(block_copy, shows_what_reading_and_writing_shows) {
  const copy_case& c = GetParam();
  observed plain, copied;
  run_with(plain, false, c);
  run_with(copied, true, c);

  EXPECT_EQ(plain.result.status, c.status) << plain.result.err;
  EXPECT_EQ(copied.result.status, plain.result.status);
  EXPECT_EQ(copied.result.err, plain.result.err);
  EXPECT_EQ(copied.result.out, plain.result.out);  // the report and every progress figure
  EXPECT_EQ(copied.image, plain.image);
  EXPECT_EQ(copied.open_handles, 0);
  EXPECT_EQ(image_handle, -1);

  // What the host copied and what went through the buffer make the image,
  // and every flush still writes a whole block but the last.
  EXPECT_TRUE(plain.services.copy_sizes.empty());
  if (c.status == 0) {
    EXPECT_EQ(total(copied.services.copy_sizes) + total(copied.services.write_sizes), copied.image.size());
  }
  for (uint32_t size : copied.services.copy_sizes) EXPECT_EQ(size % 16384, 0u);
  for (std::size_t i = 0; i + 1 < copied.services.write_sizes.size(); ++i)
    EXPECT_EQ(copied.services.write_sizes[i], 16384u) << "write " << i;
}

INSTANTIATE_TEST_SUITE_P(
    faults, block_copy,
    testing::Values(
        copy_case{"fault_free", [](memory_file_services&) {}, 0},
        copy_case{"read_error_inside_a_copied_stretch",
                  [](memory_file_services& s) { s.read_error_at["src/A.BIN"] = 150000; }, 1},
        copy_case{"read_error_in_the_last_whole_block",
                  [](memory_file_services& s) { s.read_error_at["src/D.BIN"] = 3 * 16384 - 1; }, 1},
        copy_case{"source_shortened_inside_a_copied_stretch",
                  [](memory_file_services& s) {
                    s.on_create = [&s] { s.set_contents("src/A.BIN", a_contents.substr(0, 100000)); };
                  },
                  1},
        copy_case{"source_one_byte_short",
                  [](memory_file_services& s) {
                    s.on_create = [&s] { s.set_contents("src/D.BIN", d_contents.substr(0, d_contents.size() - 1)); };
                  },
                  1},
        copy_case{"source_grown",
                  [](memory_file_services& s) {
                    s.on_create = [&s] { s.set_contents("src/DOCS/C.BIN", c_contents + patterned(40000, 5)); };
                  },
                  0},
        copy_case{"disk_full_inside_a_copied_stretch",
                  [](memory_file_services& s) { s.write_capacity = 5 * 16384 + 100; }, 1},
        copy_case{"disk_full_at_the_end_of_a_file", [](memory_file_services& s) { s.write_capacity = 20 * 16384; }, 1},
        copy_case{"host_stops_copying_part_way", [](memory_file_services& s) { s.copy_budget = 3 * 16384; }, 0},
        copy_case{"read_fault_and_full_disk_meet",
                  [](memory_file_services& s) {
                    s.read_error_at["src/A.BIN"] = 200000;
                    s.write_capacity = 10 * 16384;
                  },
                  1}),
    [](const testing::TestParamInfo<copy_case>& param_info) { return std::string(param_info.param.name); });

TEST(block_copy, takes_the_whole_blocks_of_every_file_once_the_buffer_is_out) {
  memory_file_services services;
  build_tree(services);
  services.copies = true;
  run_result result = run_tool({"-q", "src", "LABEL", "IMG"}, &services);
  ASSERT_EQ(result.status, 0) << result.err;
  // A.BIN begins at sector 21, so its first 3 sectors fill the buffer and
  // 17 whole blocks follow; D.BIN and C.BIN begin where the buffer stands
  // part full, and what follows their first chunk is whole blocks again.
  uint64_t copied = total(services.copy_sizes);
  EXPECT_GE(copied, (17u + 2u + 5u) * 16384u);
  EXPECT_LT(total(services.write_sizes), 16u * 16384u);
}

TEST(block_copy, a_copy_that_spoils_the_image_ends_the_run_with_the_write_error) {
  memory_file_services services;
  build_tree(services);
  services.copies = true;
  services.copy_cannot_undo = true;
  services.read_error_at["src/A.BIN"] = 150000;
  run_result result = run_tool({"-p", "src", "LABEL", "IMG"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "File write error\n");
  EXPECT_EQ(services.open_handles(), 0) << "the source is closed as well as the image";
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(out_buffer, nullptr);
}

}  // namespace
