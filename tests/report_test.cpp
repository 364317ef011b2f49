// The run driver's own work: the number formatter, the summary, the fatal
// path, the size ceiling, creating and closing the image, the success line
// and the progress line's clearing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/format_count.h"
#include "base/memory.h"
#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/memory/memory_services.h"
#include "run/report.h"
#include "run/run_state.h"
#include "support/forwarding_services.h"
#include "support/report_example.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace {

int nodes_on_allocation_list() {
  int count = 0;
  for (tree_node* node = root.next_alloc; node != nullptr; node = node->next_alloc) ++count;
  return count;
}

// The in-memory services, with a record of every close and of what the run
// had printed and still held at that moment.
class watching_services final : public forwarding_services {
 public:
  memory_file_services inner;
  watching_services() : forwarding_services(inner) {}

  struct close_seen {
    dos_handle handle;
    std::string out;
    std::string err;
    int nodes;
    bool buffer_held;
  };
  std::vector<close_seen> closes;
  dos_handle image = -1;

  dos_handle create_file(const char* name) override { return image = inner.create_file(name); }
  int close_handle(dos_handle handle) override {
    settle_console();  // the figures on their way out go in before the stream is read
    closes.push_back({handle, stream_text(console_out), stream_text(console_err),
                      nodes_on_allocation_list(), out_buffer != nullptr});
    return inner.close_handle(handle);
  }

  int image_closes() const {
    int count = 0;
    for (const close_seen& c : closes) count += c.handle == image ? 1 : 0;
    return count;
  }
};

void expect_all_released() {
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(out_buffer, nullptr);
  EXPECT_EQ(image_handle, -1);
}

// ---------------------------------------------------------------------------
// format_count

struct count_case {
  uint64_t value;
  const char* padded;
  const char* plain;
};

const count_case count_cases[] = {
    {0, "            0", "0"},
    {7, "            7", "7"},
    {999, "          999", "999"},
    {1000, "        1,000", "1,000"},
    {10617, "       10,617", "10,617"},
    {190464, "      190,464", "190,464"},
    {999999, "      999,999", "999,999"},
    {1000000, "    1,000,000", "1,000,000"},
    {1234567, "    1,234,567", "1,234,567"},
    {1002003, "    1,002,003", "1,002,003"},
    {4294967295u, "4,294,967,295", "4,294,967,295"},
    // Beyond 32 bits: whatever fits in 13 characters keeps the field...
    {4294967296u, "4,294,967,296", "4,294,967,296"},
    {9999999999u, "9,999,999,999", "9,999,999,999"},
    // ...and only a longer number widens it.
    {10000000000u, "10,000,000,000", "10,000,000,000"},
    {8796093020160u, "8,796,093,020,160", "8,796,093,020,160"},  // 2^32 - 1 sectors
    {UINT64_MAX, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615"},
};

TEST(FormatCount, PaddedAndPlain) {
  for (const count_case& c : count_cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::string(format_count(c.value, 1)), c.padded);
    EXPECT_EQ(std::string(format_count(c.value, 0)), c.plain);
  }
}

TEST(FormatCount, ShortAfterLongLeavesNothingBehind) {
  format_count(UINT64_MAX, 1);
  EXPECT_EQ(std::string(format_count(5, 1)), "            5");
  format_count(4294967295u, 1);
  EXPECT_EQ(std::string(format_count(12, 0)), "12");
}

// ---------------------------------------------------------------------------
// The summary on set figures

class report_figures : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
  std::string printed() const { return console.out(); }
  console_capture console;
};

TEST_F(report_figures, WorkedExample) {
  file_count = 12;
  file_bytes = 1234567;
  slack_bytes = 10617;
  dir_count = 3;
  dir_bytes = 6144;
  root.extent = 20;
  volume_sectors = 631;
  print_report();
  EXPECT_EQ(printed(), worked_example_report);
}

TEST_F(report_figures, VolumeBeyond4GiBReportsTrueSizes) {
  file_count = 3;
  file_bytes = 12345678901u;  // widens its field
  slack_bytes = 4294967296u;  // one past 32 bits, still 13 characters
  dir_count = 70000;
  dir_bytes = 70000u * 2048u;
  root.extent = 2100000;              // 4,300,800,000 bytes in front
  volume_sectors = 4294967295u;       // the largest 32-bit sector count
  print_report();
  EXPECT_EQ(printed(),
            "12,345,678,901 bytes in 3 files\n"
            "4,294,967,296 unused bytes at ends of files\n"
            "  143,360,000 bytes in 70,000 directories\n"
            "4,300,800,000 other bytes\n"
            "-------------\n"
            "8,796,093,020,160 total bytes\n"
            "=============\n");
}

// ---------------------------------------------------------------------------
// fatal on its own

class fatal_path : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_root();
    use_file_services(&services);
    out_buffer = static_cast<uint8_t*>(allocate_block(16384));
    for (int i = 0; i < 3; ++i) {
      auto* node = new (allocate_block(sizeof(tree_node))) tree_node{};
      node->next_alloc = root.next_alloc;
      root.next_alloc = node;
    }
  }
  void TearDown() override {
    free_all();
    image_handle = -1;
    use_file_services(nullptr);
  }
  console_capture console;
  watching_services services;
};

TEST_F(fatal_path, MessageLineBreakCloseReleaseUnwind) {
  image_handle = services.create_file("IMG.ISO");
  int status = 0;
  try {
    fatal("Can't open image file %s", "X.ISO");
  } catch (const fatal_exit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.err(), "Can't open image file X.ISO\n");
  EXPECT_EQ(console.out(), "");
  // The image is closed once, after the message and before the memory goes.
  ASSERT_EQ(services.closes.size(), 1u);
  EXPECT_EQ(services.closes[0].handle, services.image);
  EXPECT_EQ(services.closes[0].err, "Can't open image file X.ISO\n");
  EXPECT_EQ(services.closes[0].nodes, 3);
  EXPECT_TRUE(services.closes[0].buffer_held);
  EXPECT_EQ(services.inner.open_handles(), 0);
  expect_all_released();
}

TEST_F(fatal_path, FormatEndingInLineBreakLeavesAnEmptyLine) {
  try {
    fatal("Read error in file %s\n", "SRC/A.TXT");
  } catch (const fatal_exit&) {
  }
  EXPECT_EQ(console.err(), "Read error in file SRC/A.TXT\n\n");
  EXPECT_TRUE(services.closes.empty());  // no image was open
  expect_all_released();
  free_all();  // a second call finds nothing left
  expect_all_released();
}

// A name can carry any byte: those that would steer a terminal are shown as
// \xNN, while the line breaks that end a message's own format stay.
TEST_F(fatal_path, ControlBytesOfTheArgumentsAreEscaped) {
  struct row {
    const char* format;
    const char* argument;
    const char* err;
  };
  const row rows[] = {
      {"Punctuation mark in %s", "A\x1b[2J.TXT", "Punctuation mark in A\\x1b[2J.TXT\n"},
      {"Read error in file %s\n", "SRC/A\n", "Read error in file SRC/A\\x0a\n\n"},
      {"Can't open %s\n", "\t\x7f\x80\xff\\ ~", "Can't open \\x09\\x7f\x80\xff\\ ~\n\n"},
      {"Names differ only in letter case: %s", "\r\x01", "Names differ only in letter case: \\x0d\\x01\n"},
  };
  std::size_t seen = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.err);
    try {
      fatal(r.format, r.argument);
    } catch (const fatal_exit&) {
    }
    std::string err = console.err();
    EXPECT_EQ(err.substr(seen), r.err);
    seen = err.size();
  }
}

// ---------------------------------------------------------------------------
// Whole runs through the driver

void add_file_of(memory_file_services& services, const std::string& path, std::size_t size) {
  services.add_file(path, std::string(size, 'x'));
}

// Root extent at sector 20, three directories of one sector each, twelve
// files of 1,234,567 bytes in 608 sectors: 631 sectors in all.
void build_worked_example(memory_file_services& services) {
  services.add_directory("SRC");
  for (int i = 0; i < 6; ++i) add_file_of(services, "SRC/FULL" + std::to_string(i) + ".DAT", 2048);
  for (int i = 0; i < 5; ++i) add_file_of(services, "SRC/ONE" + std::to_string(i) + ".DAT", 1);
  add_file_of(services, "SRC/BIG.DAT", 1222274);
  services.add_directory("SRC/SUB1");
  services.add_directory("SRC/SUB2");
}

// Root extent at sector 20 and one sector long, then one file: a volume of
// 21 sectors plus the file's.
void build_one_file(memory_file_services& services, std::size_t size) {
  services.add_directory("SRC");
  add_file_of(services, "SRC/DATA.BIN", size);
}

const std::vector<std::string> worked_args = {"SRC", "LABEL", "IMG.ISO"};
const char success_line[] = "CD-ROM image made successfully\n";

TEST(Driver, WorkedExampleReportAndSuccess) {
  watching_services services;
  build_worked_example(services.inner);
  run_result result = run_tool(worked_args, &services);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(worked_example_report) + success_line);
  EXPECT_EQ(services.inner.written["IMG.ISO"].size(), 1292288u);
  // 631 sectors: 78 full blocks and a last one of 7 sectors.
  ASSERT_EQ(services.inner.write_sizes.size(), 79u);
  for (std::size_t i = 0; i < 78; ++i) EXPECT_EQ(services.inner.write_sizes[i], 16384u) << i;
  EXPECT_EQ(services.inner.write_sizes[78], 7u * 2048u);
  EXPECT_EQ(services.image_closes(), 1);
  EXPECT_EQ(services.inner.open_handles(), 0);
  expect_all_released();
}

TEST(Driver, QuietRunPrintsNothing) {
  watching_services services;
  build_worked_example(services.inner);
  run_result result = run_tool({"-q", "SRC", "LABEL", "IMG.ISO", "-p"}, &services);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(services.inner.written["IMG.ISO"].size(), 1292288u);
  expect_all_released();
}

TEST(Driver, ProgressIsClearedAfterTheFinalFlushAndBeforeTheClose) {
  watching_services services;
  build_worked_example(services.inner);
  run_result result = run_tool({"-p", "SRC", "LABEL", "IMG.ISO"}, &services);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string clear = "\r             \n";
  const std::string final_figure = "\r            0 ";

  // Before the close: the report, then one figure per block ending in the
  // final 0, then the clearing; the success line only after the close.
  ASSERT_EQ(services.image_closes(), 1);
  const std::string at_close = services.closes.back().out;
  ASSERT_EQ(at_close.rfind(worked_example_report, 0), 0u);
  std::string progress = at_close.substr(sizeof worked_example_report - 1);
  ASSERT_GE(progress.size(), final_figure.size() + clear.size());
  EXPECT_EQ(progress.substr(progress.size() - clear.size() - final_figure.size()), final_figure + clear);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 79 + 1);
  // The first block fills during sector 7 of the system area.
  EXPECT_EQ(progress.find("\r    1,277,952 "), 0u);
  EXPECT_EQ(result.out, at_close + success_line);
}

TEST(Driver, ProgressNeverShownWhenVerboseOrQuiet) {
  for (const char* mode : {"-v", "-q"}) {
    SCOPED_TRACE(mode);
    watching_services services;
    build_worked_example(services.inner);
    run_result result = run_tool({"-p", mode, "SRC", "LABEL", "IMG.ISO"}, &services);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
  }
}

TEST(Driver, BufferEmptyAtTheEndGivesNoExtraFlush) {
  watching_services services;
  build_one_file(services.inner, 3 * 2048);  // 24 sectors, three whole blocks
  run_result result = run_tool({"-p", "SRC", "LABEL", "IMG.ISO"}, &services);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(services.inner.write_sizes, (std::vector<uint32_t>{16384, 16384, 16384}));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\r'), 3 + 1);
  EXPECT_NE(result.out.find("\r             \n" + std::string(success_line)), std::string::npos);
}

TEST(Driver, SizeLimitPassesAtExactlyTheCeilingAndFailsOneSectorAbove) {
  {
    watching_services services;
    build_one_file(services.inner, 491 * 2048);  // 512 sectors: -s1 exactly
    run_result result = run_tool({"-s1", "SRC", "LABEL", "IMG.ISO"}, &services);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(services.inner.written["IMG.ISO"].size(), 512u * 2048u);
  }
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    watching_services services;
    build_one_file(services.inner, 491 * 2048 + 1);  // 513 sectors
    bool created = false;
    services.inner.on_create = [&] { created = true; };
    std::vector<std::string> args = {"-s", "1", "SRC", "LABEL", "IMG.ISO"};
    if (quiet) args.insert(args.begin(), "-q");
    run_result result = run_tool(args, &services);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Size limit exceeded\n");
    EXPECT_EQ(result.out, quiet ? ""
                                : "    1,005,569 bytes in 1 files\n"
                                  "        2,047 unused bytes at ends of files\n"
                                  "        2,048 bytes in 1 directories\n"
                                  "       40,960 other bytes\n"
                                  "-------------\n"
                                  "    1,050,624 total bytes\n"
                                  "=============\n");
    EXPECT_FALSE(created);
    EXPECT_TRUE(services.inner.written.empty());
    EXPECT_TRUE(services.closes.empty());
    expect_all_released();
  }
}

TEST(Driver, ImageThatCannotBeCreated) {
  watching_services services;
  build_worked_example(services.inner);
  services.inner.fail_create = true;
  run_result result = run_tool(worked_args, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Can't open image file IMG.ISO\n");
  EXPECT_EQ(result.out, worked_example_report);
  EXPECT_TRUE(services.closes.empty());
  expect_all_released();
}

TEST(Driver, FailedCloseIsReportedAndNotRetried) {
  watching_services services;
  build_worked_example(services.inner);
  services.inner.fail_close = true;
  run_result result = run_tool({"-p", "SRC", "LABEL", "IMG.ISO"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "File write error in image file IMG.ISO\n");
  EXPECT_EQ(result.out.find(success_line), std::string::npos);
  EXPECT_EQ(result.out.substr(result.out.size() - 15), "\r             \n");
  EXPECT_EQ(services.image_closes(), 1);
  EXPECT_EQ(services.inner.written["IMG.ISO"].size(), 1292288u);  // kept as written
  expect_all_released();
}

TEST(Driver, ShortWriteEndsTheRunWithTheImageClosed) {
  watching_services services;
  build_worked_example(services.inner);
  services.inner.write_capacity = 20000;  // the second block is cut short
  run_result result = run_tool({"-p", "SRC", "LABEL", "IMG.ISO"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "File write error\n");
  // A figure for the first block only, and no clearing or success line.
  EXPECT_EQ(result.out, std::string(worked_example_report) + "\r    1,277,952 ");
  EXPECT_EQ(services.inner.write_sizes, (std::vector<uint32_t>{16384, 16384}));
  EXPECT_EQ(services.inner.written["IMG.ISO"].size(), 20000u);  // left as far as it got
  EXPECT_EQ(services.image_closes(), 1);
  EXPECT_EQ(services.inner.open_handles(), 0);
  expect_all_released();
}

// An image that is standard output, as "-" or under a name of the file that
// standard output is, takes nothing but its own bytes: the report, the
// progress and the success line go to the error stream, and the image is the
// one a run into a plain file makes.
TEST(Driver, ImageOnStandardOutputGetsNoOtherOutput) {
  memory_file_services plain;
  build_worked_example(plain);
  run_result reference = run_tool({"-p", "SRC", "LABEL", "IMG.ISO"}, &plain);
  ASSERT_EQ(reference.status, 0) << reference.err;

  for (const char* image : {"IMG.ISO", "-"}) {
    SCOPED_TRACE(image);
    memory_file_services services;
    build_worked_example(services);
    services.standard_output = "IMG.ISO";
    run_result result = run_tool({"-p", "SRC", "LABEL", image}, &services);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, reference.out);
    EXPECT_EQ(services.written, plain.written);
  }

  // A message still comes after what was printed, on the same stream.
  memory_file_services failing;
  build_worked_example(failing);
  failing.standard_output = "IMG.ISO";
  failing.fail_create = true;
  run_result result = run_tool({"SRC", "LABEL", "IMG.ISO"}, &failing);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(worked_example_report) + "Can't open image file IMG.ISO\n");
}

// Sparse files of 4 GiB less one take 2^21 sectors each. The counting pass
// refuses a volume of 2^32 sectors or more before the image is created,
// whatever the ceiling, and passes one of 2^32 - 1 sectors, which a ceiling
// then stops.
TEST(Driver, VolumeOf2To32SectorsOrMoreIsRefusedBeforeTheImage) {
  constexpr uint32_t largest_file = 0xFFFFFFFFu;
  // Before the files: 20 sectors, then the root's extent. With 2047 files
  // H0000 to H2046 (records of 40 bytes) and Z (36 bytes) after '.' and '..',
  // the extent holds 49 records in its first sector and 51 in each further
  // one: 41 sectors. 2047 large files take 2047 * 2^21 sectors, so a Z of
  // 2,097,090 sectors makes 2^32 - 1 in all.
  constexpr uint32_t last_fitting = 2097090u * 2048u;
  struct row {
    const char* what;
    int large_files;
    int64_t filler;  // size of Z, or -1 for none
    std::vector<std::string> options;
    int status;
    const char* err;
    const char* total;  // the report's total line, or "" for no report
  };
  const char* refused = "Volume too large: image file IMG.ISO would take more than 4,294,967,295 sectors\n";
  const row rows[] = {
      {"2^32 - 1 sectors", 2047, last_fitting, {"-s", "800"}, 1, "Size limit exceeded\n",
       "8,796,093,020,160 total bytes\n"},
      {"2^32 sectors", 2047, int64_t{last_fitting} + 1, {"-s", "800"}, 1, refused, ""},
      {"2049 large files", 2049, -1, {}, 1, refused, ""},
      {"2049 large files under a ceiling", 2049, -1, {"-s", "1"}, 1, refused, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_file_services services;
    services.add_directory("SRC");
    for (int i = 0; i < r.large_files; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "SRC/H%04d", i);
      services.add_sparse_file(name, largest_file);
    }
    if (r.filler >= 0) services.add_sparse_file("SRC/Z", static_cast<uint32_t>(r.filler));
    std::vector<std::string> arguments = r.options;
    arguments.insert(arguments.end(), {"SRC", "LABEL", "IMG.ISO"});
    run_result result = run_tool(arguments, &services);
    EXPECT_EQ(result.status, r.status);
    EXPECT_EQ(result.err, r.err);
    if (r.total[0] == '\0') {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(r.total), std::string::npos) << result.out;
    }
    EXPECT_TRUE(services.written.empty());  // no image was created
    EXPECT_EQ(services.open_handles(), 0);
  }
}

TEST(Driver, OutputBufferThatCannotBeHad) {
  watching_services services;
  build_worked_example(services.inner);
  allocation_watch watch(0);
  run_result result = run_tool(worked_args, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Insufficient memory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(services.closes.empty());  // no handle closed
  EXPECT_TRUE(services.inner.written.empty());
  EXPECT_EQ(watch.allocations(), 1);
  expect_all_released();
}

TEST(Driver, FileErrorMessageEndingInLineBreakThroughARun) {
  watching_services services;
  build_worked_example(services.inner);
  services.inner.remove_contents("SRC/BIG.DAT");
  run_result result = run_tool(worked_args, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Can't open SRC/BIG.DAT\n\n");
  EXPECT_EQ(services.image_closes(), 1);
  EXPECT_EQ(services.inner.open_handles(), 0);
  expect_all_released();
}

TEST(Driver, EachRunStartsFromFreshState) {
  // A failed run must leave nothing that the next one sees.
  watching_services first;
  build_worked_example(first.inner);
  first.inner.write_capacity = 0;
  EXPECT_EQ(run_tool({"-v", "-s800", "SRC", "LABEL", "IMG.ISO"}, &first).status, 1);

  watching_services second;
  build_worked_example(second.inner);
  run_result result = run_tool(worked_args, &second);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string(worked_example_report) + success_line);
  EXPECT_EQ(second.inner.written["IMG.ISO"].size(), 1292288u);
}

}  // namespace
