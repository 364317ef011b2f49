// The built binary, run as a child process in a scratch directory: its
// streams, its exit status, and which files it leaves behind.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run/command_line.h"
#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory holding the source tree "src": one file of six bytes
// and one empty subdirectory, a volume of 23 sectors. The tool runs inside it.
class cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.make_dir("src/SUB");
    dir.file("src/A.TXT", "hello\n");
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch)) names.insert(e.path().filename().string());
    return names;
  }
  process_result run(const std::vector<std::string>& arguments) { return run_binary(arguments, scratch); }
  // Run by the shell, after the prefix ("exec", say), with standard output closed.
  process_result run_without_standard_output(const std::string& prefix, const std::vector<std::string>& arguments) {
    std::string command = prefix + " '" + TORVEX_BINARY + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    return run_process("/bin/sh", {"-c", command + " >&-"}, scratch);
  }

  temp_tree dir;
  const fs::path scratch = dir.root();
};

const char small_report[] =
    "            6 bytes in 1 files\n"
    "        2,042 unused bytes at ends of files\n"
    "        4,096 bytes in 2 directories\n"
    "       40,960 other bytes\n"
    "-------------\n"
    "       47,104 total bytes\n"
    "=============\n";
const char success_line[] = "CD-ROM image made successfully\n";
// Blocks end in sectors 7 and 15 of the system area; the rest is the final
// flush; then the clearing.
const char small_progress[] = "\r       32,768 \r       16,384 \r            0 \r             \n";

TEST_F(cli, NoArgumentPrintsTheUsage) {
  process_result result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(usage_text) + "\n");
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 22);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "TORVEX  [-q] [-v] [-p] [-s N]  source  volume  image");
  EXPECT_EQ(listing(), (std::set<std::string>{"src"}));
}

TEST_F(cli, HelpAndVersionAloneAnswerOnStandardOutput) {
  const std::pair<const char*, std::string> requests[] = {
      {"--help", std::string(usage_text) + "\n"},
      {"--version", "torvex " TORVEX_VERSION "\n"},
  };
  for (const auto& [request, answer] : requests) {
    SCOPED_TRACE(request);
    process_result result = run({request});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, answer);
    EXPECT_EQ(listing(), (std::set<std::string>{"src"}));
  }
}

struct refused_case {
  std::vector<std::string> args;
  const char* message;
};

const refused_case refused_cases[] = {
    {{"-q"}, "Missing source directory"},
    {{"src", "LABEL", "IMG.ISO", "-s"}, "Missing size limit parameter"},
    {{"-s801", "src", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s0", "src", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s", "-q", "src", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-source", "src", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-S", "5", "src", "LABEL", "IMG.ISO"}, "Missing command line argument"},
    {{"src", "-q", "LABEL", "IMG.ISO"}, "Missing command line argument"},
    {{"", "LABEL", "IMG.ISO"}, "Missing source directory"},
    {{"src", "", "IMG.ISO"}, "Missing volume label"},
    {{"src", "LABEL", ""}, "Missing image file specifications"},
    // Two dashes mean something only in "--help" or "--version" alone.
    {{"--help", "src"}, "Missing command line argument"},
    {{"-q", "--version"}, "Missing command line argument"},
    {{"--Help"}, "Missing command line argument"},
    {{"--"}, "Missing command line argument"},
};

TEST_F(cli, RefusedCommandLinesCreateNothing) {
  dir.file("OLD.ISO", "keep");
  for (const refused_case& c : refused_cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    process_result result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"src", "OLD.ISO"}));
  }
  // A refused run leaves a file of the image's name as it was.
  process_result result = run({"-s0", "src", "LABEL", "OLD.ISO"});
  EXPECT_EQ(result.err, "Invalid size limit\n");
  EXPECT_EQ(read_file_bytes(dir.path("OLD.ISO")), "keep");
}

TEST_F(cli, SuccessfulRunReportsAndMakesTheImage) {
  process_result result = run({"src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(small_report) + success_line);
  EXPECT_EQ(fs::file_size(scratch / "IMG.ISO"), 47104u);
}

TEST_F(cli, QuietRunPrintsNothing) {
  dir.file("IMG.ISO", std::string(100000, 'x'));  // an existing image is cut
  process_result result = run({"-q", "-p", "src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(fs::file_size(scratch / "IMG.ISO"), 47104u);
}

TEST_F(cli, ProgressFiguresThenTheClearingThenTheSuccessLine) {
  process_result result = run({"-p", "src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string(small_report) + small_progress + success_line);
}

TEST_F(cli, VerboseRunShowsNoProgress) {
  process_result result = run({"-p", "-v", "src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
  EXPECT_EQ(result.out.substr(result.out.size() - sizeof success_line + 1), success_line);
}

TEST_F(cli, SizeLimitExceededAfterTheReportAndNoImage) {
  dir.file("src/BIG.DAT", std::string(1048576, 'b'));  // 23 + 512 sectors
  dir.file("IMG.ISO", "keep");
  process_result result = run({"src", "LABEL", "IMG.ISO", "-s1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Size limit exceeded\n");
  EXPECT_EQ(result.out,
            "    1,048,582 bytes in 2 files\n"
            "        2,042 unused bytes at ends of files\n"
            "        4,096 bytes in 2 directories\n"
            "       40,960 other bytes\n"
            "-------------\n"
            "    1,095,680 total bytes\n"
            "=============\n");
  EXPECT_EQ(read_file_bytes(dir.path("IMG.ISO")), "keep");

  fs::remove(scratch / "IMG.ISO");
  result = run({"-q", "-s1", "src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Size limit exceeded\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"src"}));

  result = run({"-q", "-s2", "src", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fs::file_size(scratch / "IMG.ISO"), 1095680u);
}

TEST_F(cli, ImageThatCannotBeCreated) {
  process_result result = run({"src", "LABEL", "nodir/IMG.ISO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, small_report);
  EXPECT_EQ(result.err, "Can't open image file nodir/IMG.ISO\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"src"}));
}

TEST_F(cli, MissingSourceCreatesNoImage) {
  process_result result = run({"nosuch", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err, "");
  EXPECT_EQ(listing(), (std::set<std::string>{"src"}));
}

// A path that holds control bytes reaches the console escaped, in the trace
// and in a message alike; bytes from 128 up and the rest are printed as they are.
TEST_F(cli, ControlBytesInPathsAreShownEscaped) {
  const std::string source = "src\x1b[2J\x7f\xe9";
  dir.file(source + "/A.TXT", "hello\n");
  dir.make_dir(source + "/SUB");
  process_result result = run({"-v", source, "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string shown = "src\\x1b[2J\\x7f\xe9";
  EXPECT_EQ(result.out, "1: file " + shown + "/A.TXT\n" +
                            "2: directory " + shown + "/SUB/\n" + small_report +
                            "Writing " + shown + "/A.TXT\n" + success_line);

  result = run({"-q", "nosuch\x1b]0;title\x07", "LABEL", "IMG.ISO"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Source directory nosuch\\x1b]0;title\\x07/ does not exist or is not a directory\n");
}

// The image written to standard output, as "-" or under any name that
// opens it: the trace, the report, the progress and the success line all go
// to the error stream, and standard output carries exactly the image a file
// would get.
TEST_F(cli, ImageOnStandardOutputIsTheWholeImage) {
  process_result reference = run({"-q", "src", "LABEL", "IMG.ISO"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string image = read_file_bytes(dir.path("IMG.ISO"));
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    if (name[0] == '/' && !fs::exists(name)) continue;
    for (const char* option : {"-q", "-v", "-p"}) {
      SCOPED_TRACE(option);
      process_result result = run({option, "src", "LABEL", name});
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out.size(), image.size());
      EXPECT_TRUE(result.out == image) << "standard output is not the image";
      image_listing check = check_image_bytes(result.out);
      EXPECT_TRUE(check.ok()) << (check.problems.empty() ? "" : check.problems.front());
      ASSERT_EQ(check.entries.size(), 2u);
      EXPECT_EQ(check.entries[0].path, "A.TXT;1");
      EXPECT_EQ(file_data(result.out, check.entries[0]), "hello\n");
      EXPECT_EQ(check.entries[1].path, "SUB");
      const std::string shown = option;
      std::string expected_err = shown == "-q"   ? ""
                                 : shown == "-v" ? "1: file src/A.TXT\n2: directory src/SUB/\n" +
                                                       std::string(small_report) + "Writing src/A.TXT\n" +
                                                       success_line
                                                 : std::string(small_report) + small_progress + success_line;
      EXPECT_EQ(result.err, expected_err);
      EXPECT_EQ(listing(), (std::set<std::string>{"src", "IMG.ISO"}));
    }
  }
}

// "-" alone means standard output: "./-" is a file of that name, and so is
// any other name that begins with "-"; the report goes to standard output
// as for any file.
TEST_F(cli, DotSlashDashIsAFileNamedDash) {
  process_result reference = run({"-q", "src", "LABEL", "IMG.ISO"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::pair<const char*, const char*> names[] = {{"./-", "-"}, {"-image.iso", "-image.iso"}};
  for (const auto& [name, file] : names) {
    SCOPED_TRACE(name);
    process_result result = run({"src", "LABEL", name});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == std::string(small_report) + success_line) << "standard output is not the report";
    ASSERT_TRUE(fs::exists(scratch / file));
    EXPECT_TRUE(read_file_bytes(dir.path(file)) == read_file_bytes(dir.path("IMG.ISO")));
  }
}

// Standard output sent into the source tree is refused as any other name
// of a source file would be: the run would read back what it writes.
TEST_F(cli, StandardOutputInsideTheSourceIsRefused) {
  process_result result =
      run_process("/bin/sh", {"-c", std::string("exec '") + TORVEX_BINARY + "' -q src LABEL - >src/OUT.ISO"}, scratch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Image file - is the same file as source file src/OUT.ISO\n");
  EXPECT_EQ(fs::file_size(scratch / "src/OUT.ISO"), 0u);
}

// The first processor this process may use, for a run without workers.
int first_processor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return 0;
}

// Standard output closed is no image: "-" and "/dev/stdout" are refused
// alike, on the small tree and on a wide one whose directories and files
// the workers open while the run goes on, each open taking the lowest
// number free. Nor does what a run prints reach a file that took that
// number: the trace of -v, past what the stream holds, goes nowhere, with
// the workers or without them (the image then the first file opened).
TEST_F(cli, StandardOutputClosedIsNoImage) {
  std::vector<std::string> files;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 50; ++f) {
      char name[40];
      std::snprintf(name, sizeof name, "wide/DIRECT%02d/FILENAME.%03d", d, f);
      files.push_back(name);
      dir.file(name, name);
    }
  for (const char* tree : {"src", "wide"})
    for (const std::string name : {"-", "/dev/stdout"}) {
      SCOPED_TRACE(tree + (" " + name));
      if (name[0] == '/' && !fs::exists(name)) continue;
      process_result result = run_without_standard_output("exec", {"-q", tree, "LABEL", name});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "Can't open image file " + name + "\n");
    }
  for (const std::string& f : files) ASSERT_TRUE(read_file_bytes(dir.path(f)) == f) << f << " written";
  EXPECT_EQ(listing(), (std::set<std::string>{"src", "wide"}));

  ASSERT_EQ(run({"-q", "wide", "LABEL", "REF.ISO"}).status, 0);
  const bool have_taskset = run_process("/bin/sh", {"-c", "command -v taskset >/dev/null"}).status == 0;
  for (const std::string& prefix : {std::string("exec"), "exec taskset -c " + std::to_string(first_processor())}) {
    SCOPED_TRACE(prefix);
    if (prefix != "exec" && !have_taskset) continue;
    process_result result = run_without_standard_output(prefix, {"-v", "wide", "LABEL", "IMG.ISO"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file_bytes(dir.path("IMG.ISO")) == read_file_bytes(dir.path("REF.ISO"))) << "the image is not whole";
  }
}

TEST_F(cli, DeviceThatRefusesWritesGivesTheWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  process_result result = run({"-q", "src", "LABEL", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "File write error\n");
}

// Both streams into one pipe, as `2>&1 | cat` gives them: what standard
// output holds of the run (the trace, the report) comes out before the
// message that ends it.
TEST_F(cli, AMessageThatEndsTheRunFollowsWhatStandardOutputHolds) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  process_result result =
      run_process("/bin/sh", {"-c", std::string("exec '") + TORVEX_BINARY + "' -v src LABEL /dev/full 2>&1"}, scratch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            std::string("1: file src/A.TXT\n2: directory src/SUB/\n") + small_report + "File write error\n");
}

// The error stream closed when the run begins: the image must not take
// its number, or the message of a read error would be written into the
// image; on one processor, with no workers to open files first, the image
// is the first file the run opens. A file of the kernel's that says it
// holds 4096 bytes and gives fewer is the read error.
TEST_F(cli, ErrorStreamClosedKeepsTheMessageOutOfTheImage) {
  const char* short_file = nullptr;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling"})
    if (fs::exists(candidate)) short_file = candidate;
  if (short_file == nullptr) GTEST_SKIP() << "no file of the kernel's to read short";
  dir.link("src/SHORT.TXT", short_file);
  const bool have_taskset = run_process("/bin/sh", {"-c", "command -v taskset >/dev/null"}).status == 0;
  for (const std::string& prefix : {std::string("exec"), "exec taskset -c " + std::to_string(first_processor())}) {
    SCOPED_TRACE(prefix);
    if (prefix != "exec" && !have_taskset) continue;
    fs::remove(dir.path("IMG.ISO"));
    process_result result =
        run_process("/bin/sh", {"-c", prefix + " '" + TORVEX_BINARY + "' -q src LABEL IMG.ISO 2>&-"}, scratch);
    EXPECT_EQ(result.status, 1);
    ASSERT_TRUE(fs::exists(dir.path("IMG.ISO")));
    EXPECT_EQ(read_file_bytes(dir.path("IMG.ISO")).find("Read error"), std::string::npos)
        << "the message is in the image";
  }
}

}  // namespace
