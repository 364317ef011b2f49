// File data copied inside the kernel on a POSIX host: what a copy leaves in
// the image and in both file positions when it is done and when it is not,
// and whole runs whose image can take such copies (a file) or cannot (a
// pipe), which must come out byte for byte the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/kernel_copy.h"
#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace {

std::string patterned(std::size_t length, unsigned seed) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 29 + i / 4096 + seed) & 0xff);
  return text;
}

const std::string source_bytes = patterned(3 << 20, 1);

// A source file and an image file, each open at the offset the case asks for.
class copy_files {
 public:
  copy_files(off_t source_at, off_t image_at, const std::string& source = source_bytes) {
    dir_.file("SOURCE", source);
    dir_.file("IMAGE", patterned(static_cast<std::size_t>(image_at), 2));
    source_ = ::open((dir_.path("SOURCE")).c_str(), O_RDONLY | O_CLOEXEC);
    image_ = ::open((dir_.path("IMAGE")).c_str(), O_WRONLY | O_CLOEXEC);
    if (source_ < 0 || image_ < 0) throw std::runtime_error("cannot open the copy files");
    ::lseek(source_, source_at, SEEK_SET);
    ::lseek(image_, image_at, SEEK_SET);
  }
  ~copy_files() {
    ::close(source_);
    ::close(image_);
  }
  copy_files(const copy_files&) = delete;
  copy_files& operator=(const copy_files&) = delete;

  int source() const { return source_; }
  int image() const { return image_; }
  off_t source_position() const { return ::lseek(source_, 0, SEEK_CUR); }
  off_t image_position() const { return ::lseek(image_, 0, SEEK_CUR); }
  std::string image_bytes() const { return read_file_bytes(dir_.path("IMAGE")); }

 private:
  temp_tree dir_;
  int source_ = -1;
  int image_ = -1;
};

struct offsets_case {
  const char* name;
  off_t source_at;
  off_t image_at;
  uint32_t count;
};

void PrintTo(const offsets_case& c, std::ostream* os) { *os << c.name; }

class kernel_copy : public testing::TestWithParam<offsets_case> {};

// The copy takes the bytes from where the source stands to where the image
// stands, whether the two stand at the same offset within a page or not.
TEST_P(kernel_copy, moves_the_bytes_and_both_positions) {
  const offsets_case& c = GetParam();
  copy_files files(c.source_at, c.image_at);
  copy_pipe pipe;
  ASSERT_EQ(copy_inside_kernel(files.source(), files.image(), c.count, pipe), static_cast<int32_t>(c.count));
  EXPECT_EQ(files.source_position(), c.source_at + static_cast<off_t>(c.count));
  EXPECT_EQ(files.image_position(), c.image_at + static_cast<off_t>(c.count));
  std::string image = files.image_bytes();
  ASSERT_EQ(image.size(), static_cast<std::size_t>(c.image_at) + c.count);
  EXPECT_EQ(image.substr(0, static_cast<std::size_t>(c.image_at)), patterned(static_cast<std::size_t>(c.image_at), 2));
  EXPECT_TRUE(image.substr(static_cast<std::size_t>(c.image_at)) ==
              source_bytes.substr(static_cast<std::size_t>(c.source_at), c.count))
      << "the copied bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    offsets, kernel_copy,
    testing::Values(offsets_case{"both_at_the_start", 0, 0, 1 << 20},
                    offsets_case{"same_offset_in_a_page", 6144, 2048 + 8 * 4096, 64 * 16384},
                    offsets_case{"image_half_a_page_on", 0, 43008, 1 << 20},
                    offsets_case{"source_half_a_page_on", 6144, 49152, 64 * 16384},
                    offsets_case{"more_than_a_pipe_holds", 2048, 0, (2 << 20) + 16384}),
    [](const testing::TestParamInfo<offsets_case>& param_info) { return std::string(param_info.param.name); });

// A copy that cannot be done whole leaves both files and both positions as
// they were, so that reading and writing go on from there.
class kernel_copy_declined : public testing::TestWithParam<offsets_case> {};

TEST_P(kernel_copy_declined, leaves_both_files_as_they_were) {
  const offsets_case& c = GetParam();
  const std::string short_source = source_bytes.substr(0, 200000);
  copy_files files(c.source_at, c.image_at, short_source);
  copy_pipe pipe;
  EXPECT_EQ(copy_inside_kernel(files.source(), files.image(), c.count, pipe), 0);
  EXPECT_EQ(files.source_position(), c.source_at);
  EXPECT_EQ(files.image_position(), c.image_at);
  EXPECT_EQ(files.image_bytes(), patterned(static_cast<std::size_t>(c.image_at), 2));
}

INSTANTIATE_TEST_SUITE_P(
    offsets, kernel_copy_declined,
    testing::Values(offsets_case{"source_ends_early_same_offset_in_a_page", 2048, 6144, 16 * 16384},
                    offsets_case{"source_ends_early_half_a_page_apart", 0, 43008, 16 * 16384},
                    offsets_case{"source_at_its_end", 200000, 0, 16 * 16384}),
    [](const testing::TestParamInfo<offsets_case>& param_info) { return std::string(param_info.param.name); });

TEST(kernel_copy_declined, an_image_that_is_a_pipe_or_not_writable_takes_nothing) {
  copy_files files(4096, 0);
  copy_pipe pipe;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(copy_inside_kernel(files.source(), ends[1], 1 << 20, pipe), 0);
  EXPECT_EQ(files.source_position(), 4096);
  ::close(ends[1]);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "nothing reached the pipe";
  ::close(ends[0]);

  int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(copy_inside_kernel(files.source(), read_only, 1 << 20, pipe), 0);
  EXPECT_EQ(files.source_position(), 4096);
  ::close(read_only);
}

// ---- whole runs of the built binary ----

// What a run prints and the image it makes when the image is a named pipe,
// read by a thread while the tool writes it.
struct piped_run {
  process_result result;
  std::string image;
};

piped_run run_into_pipe(const temp_tree& dir, const std::vector<std::string>& arguments_before_image) {
  std::string fifo = dir.path("IMAGE.PIPE");
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  piped_run run;
  std::thread reader([&] { run.image = read_file_bytes(fifo); });
  std::vector<std::string> arguments = arguments_before_image;
  arguments.push_back(fifo);
  run.result = run_binary(arguments);
  reader.join();
  return run;
}

// Files that begin on odd and even sectors, stretches of more than one
// request, and a file of whole blocks, in two directories.
void make_source(const temp_tree& dir) {
  dir.file("src/A.BIN", patterned(1500000, 3));
  dir.file("src/B.TXT", patterned(5000, 4));
  dir.file("src/C.BIN", patterned(200000, 5));
  dir.file("src/D.BIN", patterned(8 * 16384, 6));
  dir.file("src/SUB/E.BIN", patterned(300001, 7));
  dir.file("src/SUB/F.TXT", "");
}

TEST(kernel_copy_runs, an_image_file_and_an_image_pipe_come_out_the_same) {
  temp_tree dir;
  make_source(dir);
  const std::vector<std::string> arguments = {"-p", dir.path("src"), "LABEL"};

  std::vector<std::string> to_file = arguments;
  to_file.push_back(dir.path("IMAGE.ISO"));
  process_result file_run = run_binary(to_file);
  piped_run pipe_run = run_into_pipe(dir, arguments);

  ASSERT_EQ(file_run.status, 0) << file_run.err;
  ASSERT_EQ(pipe_run.result.status, 0) << pipe_run.result.err;
  EXPECT_EQ(pipe_run.result.err, file_run.err);
  EXPECT_EQ(pipe_run.result.out, file_run.out);  // the report, every progress figure, the success line
  std::string image = read_file_bytes(dir.path("IMAGE.ISO"));
  EXPECT_TRUE(image == pipe_run.image) << "the images differ";

  // And the image holds every file where its record says.
  image_listing check = check_image_bytes(image);
  ASSERT_TRUE(check.ok());
  const std::map<std::string, std::string> expected = {
      {"A.BIN;1", patterned(1500000, 3)},      {"B.TXT;1", patterned(5000, 4)},
      {"C.BIN;1", patterned(200000, 5)},       {"D.BIN;1", patterned(8 * 16384, 6)},
      {"SUB/E.BIN;1", patterned(300001, 7)},   {"SUB/F.TXT;1", ""}};
  std::size_t files = 0;
  for (const image_entry& entry : check.entries) {
    if (entry.directory) continue;
    ++files;
    ASSERT_EQ(expected.count(entry.path), 1u) << entry.path;
    EXPECT_TRUE(file_data(image, entry) == expected.at(entry.path)) << entry.path;
  }
  EXPECT_EQ(files, expected.size());
  // One figure per block of the image, then the clearing.
  std::size_t figures = static_cast<std::size_t>(std::count(file_run.out.begin(), file_run.out.end(), '\r'));
  EXPECT_EQ(figures, (image.size() + 16383) / 16384 + 1);
}

}  // namespace
