// Faults met during a run: source files that change between the counting
// and the writing pass, read and write errors, an image that cannot be
// created, the size ceiling and the directory-count ceiling. Each must end
// with its message and status 1, nothing left open, all memory released, and
// only what was written before the fault left in the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "image/stream.h"
#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"
#include "tree/tree_node.h"

namespace {

namespace fs = std::filesystem;

// Bytes that differ from sector to sector, so a misplaced block shows.
std::string patterned(std::size_t length, unsigned seed) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + i / 2048 + seed) & 0xff);
  return text;
}

const std::string big_contents = patterned(40000, 1);    // spans several buffer loads
const std::string small_contents = patterned(5000, 2);

// src { A.TXT (40000 bytes), B.TXT (5000), DOCS { C.TXT (5000) } }
void build_tree(memory_file_services& services) {
  services.add_directory("src");
  services.add_file("src/A.TXT", big_contents);
  services.add_file("src/B.TXT", small_contents);
  services.add_directory("src/DOCS");
  services.add_file("src/DOCS/C.TXT", small_contents);
}

std::string fault_free_image() {
  memory_file_services services;
  build_tree(services);
  run_result result = run_tool({"-q", "src", "LABEL", "IMG"}, &services);
  EXPECT_EQ(result.status, 0) << result.err;
  return services.written["IMG"];
}

struct fault_case {
  const char* name;
  std::function<void(memory_file_services&)> inject;
  const char* message;  // the whole error stream
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class writing_pass_fault : public testing::TestWithParam<fault_case> {};

TEST_P(writing_pass_fault, ends_with_its_message_and_keeps_only_what_was_written) {
  const fault_case& c = GetParam();
  const std::string good = fault_free_image();
  ASSERT_GT(good.size(), 3u * 16384);

  memory_file_services services;
  build_tree(services);
  c.inject(services);
  run_result result = run_tool({"src", "LABEL", "IMG"}, &services);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, c.message);
  EXPECT_EQ(result.out.find("CD-ROM image made successfully"), std::string::npos);
  // Source file and image are both closed, and no memory is kept.
  EXPECT_EQ(services.open_handles(), 0);
  EXPECT_EQ(image_handle, -1);
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(out_buffer, nullptr);
  // The image was begun and keeps what was written before the fault: the
  // front of the right image, short of its end.
  ASSERT_EQ(services.written.count("IMG"), 1u);
  const std::string& left = services.written["IMG"];
  EXPECT_LT(left.size(), good.size());
  EXPECT_EQ(left, good.substr(0, left.size()));
}

INSTANTIATE_TEST_SUITE_P(
    faults, writing_pass_fault,
    testing::Values(
        fault_case{"removed_between_passes",
                   [](memory_file_services& s) { s.on_create = [&s] { s.remove_contents("src/A.TXT"); }; },
                   "Can't open src/A.TXT\n\n"},
        fault_case{"removed_in_subdirectory",
                   [](memory_file_services& s) { s.on_create = [&s] { s.remove_contents("src/DOCS/C.TXT"); }; },
                   "Can't open src/DOCS/C.TXT\n\n"},
        fault_case{"one_byte_shorter",
                   [](memory_file_services& s) {
                     s.on_create = [&s] { s.set_contents("src/A.TXT", big_contents.substr(0, 39999)); };
                   },
                   "Read error in file src/A.TXT\n\n"},
        fault_case{"emptied",
                   [](memory_file_services& s) { s.on_create = [&s] { s.set_contents("src/B.TXT", ""); }; },
                   "Read error in file src/B.TXT\n\n"},
        fault_case{"read_error_in_the_middle",
                   [](memory_file_services& s) { s.read_error_at["src/A.TXT"] = 20000; },
                   "Read error in file src/A.TXT\n\n"},
        fault_case{"read_error_at_the_start",
                   [](memory_file_services& s) { s.read_error_at["src/DOCS/C.TXT"] = 0; },
                   "Read error in file src/DOCS/C.TXT\n\n"},
        fault_case{"disk_full_after_two_loads", [](memory_file_services& s) { s.write_capacity = 2 * 16384; },
                   "File write error\n"},
        fault_case{"disk_full_mid_load", [](memory_file_services& s) { s.write_capacity = 16384 + 100; },
                   "File write error\n"},
        fault_case{"disk_full_at_once", [](memory_file_services& s) { s.write_capacity = 0; },
                   "File write error\n"}),
    [](const testing::TestParamInfo<fault_case>& param_info) { return std::string(param_info.param.name); });

TEST(writing_pass_fault, grown_file_is_cut_to_its_recorded_size) {
  const std::string good = fault_free_image();
  memory_file_services services;
  build_tree(services);
  services.on_create = [&services] {
    services.set_contents("src/A.TXT", big_contents + patterned(9000, 3));
    services.set_contents("src/DOCS/C.TXT", small_contents + "more");
  };
  run_result result = run_tool({"-q", "src", "LABEL", "IMG"}, &services);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(services.written["IMG"], good);  // not one byte of the growth
  EXPECT_TRUE(check_image_bytes(services.written["IMG"]).ok());
  EXPECT_EQ(services.open_handles(), 0);
}

TEST(writing_pass_fault, failed_close_of_the_image_is_reported) {
  memory_file_services services;
  build_tree(services);
  services.fail_close = true;
  run_result result = run_tool({"src", "LABEL", "IMG"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "File write error in image file IMG\n");
  EXPECT_EQ(result.out.find("CD-ROM image made successfully"), std::string::npos);
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(out_buffer, nullptr);
}

// ---- with the real binary on the host's file system ----

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(host_fault, image_on_a_full_device) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  temp_tree dir;
  dir.file("src/A.TXT", big_contents);
  process_result result = run_binary({dir.path("src"), "LABEL", "/dev/full"});
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "File write error\n");
  EXPECT_EQ(result.out.find("CD-ROM image made successfully"), std::string::npos);
}

TEST(host_fault, image_in_a_directory_that_does_not_exist) {
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  const std::string image = dir.path("missing/IMG.ISO");
  process_result result = run_binary({"-q", dir.path("src"), "LABEL", image});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Can't open image file " + image + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(exists(dir.path("missing")));
}

// Root extent at sector 20, so a file of 491 sectors makes exactly 512
// sectors: one megabyte.
TEST(host_fault, size_ceiling_met_exactly_and_exceeded_by_one_sector) {
  constexpr std::size_t fits = (512 - 21) * 2048;
  struct ceiling_case {
    std::size_t file_size;
    int status;
    const char* err;
  };
  const ceiling_case cases[] = {
      {fits, 0, ""},
      {fits + 1, 1, "Size limit exceeded\n"},
  };
  for (const ceiling_case& c : cases) {
    SCOPED_TRACE(c.file_size);
    temp_tree dir;
    dir.file("src/DATA.BIN", std::string(c.file_size, 'x'));
    const std::string image = dir.path("IMG.ISO");
    process_result result = run_binary({"-s", "1", dir.path("src"), "LABEL", image});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    // The report comes first either way; the exceeded volume is one sector more.
    EXPECT_NE(result.out.find(c.status == 0 ? "    1,048,576 total bytes\n" : "    1,050,624 total bytes\n"),
              std::string::npos)
        << result.out;
    if (c.status == 0) {
      ASSERT_TRUE(exists(image));
      EXPECT_EQ(fs::file_size(image), 512u * 2048);
    } else {
      EXPECT_FALSE(exists(image));
    }
  }
}

TEST(host_fault, exceeded_ceiling_leaves_an_existing_image_as_it_was) {
  temp_tree dir;
  dir.file("src/DATA.BIN", std::string(2 * 1024 * 1024, 'x'));
  const std::string image = dir.file("IMG.ISO", "the previous image");
  process_result result = run_binary({"-q", "-s1", dir.path("src"), "LABEL", image});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Size limit exceeded\n");
  EXPECT_EQ(read_file_bytes(image), "the previous image");
}

// Directories named by number, 8.3 and plain: D0 ... D254, each holding
// S0 ... S255 (the tree stays two levels deep, so it is quick to make).
std::string numbered(char letter, unsigned number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

void make_directories(const fs::path& source, unsigned total_below_root) {
  fs::create_directory(source);
  unsigned made = 0;
  for (unsigned top = 0; made < total_below_root; ++top) {
    fs::path top_dir = source / numbered('D', top);
    fs::create_directory(top_dir);
    ++made;
    for (unsigned sub = 0; sub < 256 && made < total_below_root; ++sub, ++made)
      fs::create_directory(top_dir / numbered('S', sub));
  }
}

bool have_xorriso() { return run_process("/bin/sh", {"-c", "command -v xorriso >/dev/null"}).status == 0; }

TEST(host_fault, directory_count_at_and_past_what_the_path_tables_number) {
  temp_tree dir;
  temp_tree tree_dir(many_entries_base());
  const fs::path source = tree_dir.path("src");
  make_directories(source, 65534);  // 65,535 with the root

  const std::string image = dir.path("FULL.ISO");
  process_result made = run_binary({"-q", source.string(), "MANYDIRS", image});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  std::string bytes = read_file_bytes(image);
  image_listing check = check_image_bytes(bytes);
  EXPECT_TRUE(check.ok()) << (check.problems.empty() ? "" : check.problems.front());
  EXPECT_EQ(check.entries.size(), 65534u);
  bytes.clear();

  if (have_xorriso()) {
    // Another reader walks the same hierarchy and finds every directory.
    process_result listed = run_process(
        "/bin/sh", {"-c", "xorriso -abort_on FAILURE -indev \"$1\" -find / -type d 2>/dev/null | grep -c \"^'\"", "sh",
                    image});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "65535\n");
  }

  // One more directory cannot be numbered: refused before any image exists.
  fs::create_directory(source / "D0" / "S999");
  const std::string refused_image = dir.path("REFUSED.ISO");
  process_result refused = run_binary({"-q", source.string(), "MANYDIRS", refused_image});
  EXPECT_EQ(refused.signal_number, 0);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Too many directories: the path tables can number at most 65535\n");
  EXPECT_FALSE(exists(refused_image));
}

}  // namespace
