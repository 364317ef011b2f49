// The command line: grammar, settings, every message, and the usage text.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "image/stream.h"
#include "platform/memory/memory_services.h"
#include "run/command_line.h"
#include "run/run_state.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace {

struct parse_outcome {
  int status = 0;  // 0 when the parse returned, else the status fatal unwound with
  std::string err;
};

// Runs the parse alone from the driver's defaults. argv[0] is set to an
// option so that a parse that reads it goes wrong visibly.
parse_outcome parse(std::vector<std::string> words) {
  reset_run_state();
  words.insert(words.begin(), "-s");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  parse_outcome outcome;
  console_capture console;
  try {
    parse_command_line(static_cast<int>(words.size()), argv.data());
  } catch (const fatal_exit& exit) {
    outcome.status = exit.status;
  }
  outcome.err = console.err();
  return outcome;
}

struct accepted_case {
  std::vector<std::string> args;
  int verbosity;
  int show_progress;
  uint32_t size_limit;
  int accept_punctuation;
  const char* source;
  const char* label;
  const char* image;
};

const accepted_case accepted_cases[] = {
    {{"SRC", "LABEL", "IMG.ISO"}, 1, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    // Options may follow the triple.
    {{"SRC", "LABEL", "IMG.ISO", "-s", "700"}, 1, 0, 358400, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-s800", "SRC", "LABEL", "IMG.ISO"}, 1, 0, 409600, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-s1", "SRC", "LABEL", "IMG.ISO"}, 1, 0, 512, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-s", "0005", "SRC", "LABEL", "IMG.ISO"}, 1, 0, 2560, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-s12MB", "SRC", "LABEL", "IMG.ISO"}, 1, 0, 6144, 0, "SRC", "LABEL", "IMG.ISO"},
    // A second size option replaces the first.
    {{"-s5", "SRC", "LABEL", "IMG.ISO", "-s", "7"}, 1, 0, 3584, 0, "SRC", "LABEL", "IMG.ISO"},
    // -x is no option: it is the source, and the next two are label and image.
    {{"-x", "SRC", "LABEL"}, 1, 0, 0, 0, "-x", "SRC", "LABEL"},
    {{"-Q", "-qv", "-P"}, 1, 0, 0, 0, "-Q", "-qv", "-P"},
    // Label and image name are taken whatever they look like.
    {{"SRC", "-s", "-q"}, 1, 0, 0, 0, "SRC", "-s", "-q"},
    {{"-v", "-q", "SRC", "LABEL", "IMG.ISO"}, 2, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-q", "-v", "SRC", "LABEL", "IMG.ISO"}, 2, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-p", "-v", "SRC", "LABEL", "IMG.ISO"}, 2, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-q", "-p", "SRC", "LABEL", "IMG.ISO"}, 0, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"SRC", "LABEL", "IMG.ISO", "-p", "-q"}, 0, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-p", "SRC", "LABEL", "IMG.ISO"}, 1, 1, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-p", "-p", "SRC", "LABEL", "IMG.ISO", "-p"}, 1, 1, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-q", "-q", "SRC", "LABEL", "IMG.ISO"}, 0, 0, 0, 0, "SRC", "LABEL", "IMG.ISO"},
    {{"-m", "SRC", "LABEL", "IMG.ISO"}, 1, 0, 0, 1, "SRC", "LABEL", "IMG.ISO"},
    // A later triple replaces the earlier one entirely.
    {{"S1", "L1", "I1", "S2", "L2", "I2"}, 1, 0, 0, 0, "S2", "L2", "I2"},
    {{"SOURCE_DIR1", "LONG_LABEL", "IMAGE_NAME.ISO", "S2", "L2", "I2"}, 1, 0, 0, 0, "S2", "L2", "I2"},
    // A 40-character label keeps its first 31.
    {{"SRC", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ", "IMG.ISO"},
     1, 0, 0, 0, "SRC", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "IMG.ISO"},
};

TEST(CommandLine, AcceptedCommandLinesGiveTheirSettings) {
  for (const accepted_case& c : accepted_cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    parse_outcome outcome = parse(c.args);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(verbosity, c.verbosity);
    EXPECT_EQ(show_progress, c.show_progress);
    EXPECT_EQ(size_limit, c.size_limit);
    EXPECT_EQ(accept_punctuation, c.accept_punctuation);
    EXPECT_STREQ(path_buffer, c.source);
    EXPECT_STREQ(volume_label, c.label);
    EXPECT_STREQ(image_name, c.image);
  }
}

TEST(CommandLine, LabelIsCutTo31CharactersWithNulBehind) {
  // The earlier triple leaves a longer label; the later one must not show
  // any of it behind its own.
  parse({"SRC", std::string(40, 'A'), "IMG.ISO", "SRC", "B", "IMG.ISO"});
  EXPECT_EQ(volume_label[0], 'B');
  for (std::size_t i = 1; i < label_capacity; ++i) EXPECT_EQ(volume_label[i], '\0') << i;

  parse({"SRC", std::string(40, 'L'), "IMG.ISO"});
  EXPECT_EQ(std::string(volume_label), std::string(31, 'L'));
  EXPECT_EQ(volume_label[31], '\0');
}

struct refused_case {
  std::vector<std::string> args;
  const char* message;
};

const std::string too_long_source(4096, 'S');
const std::string too_long_image(4096, 'I');

const refused_case refused_cases[] = {
    {{"-q"}, "Missing source directory"},
    {{"-p", "-m", "-v"}, "Missing source directory"},
    {{"-s"}, "Missing size limit parameter"},
    {{"SRC", "LABEL", "IMG.ISO", "-s"}, "Missing size limit parameter"},
    {{"-s801", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s0", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s", "000", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-sx", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s", "", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    // Digits far beyond 800 must not wrap around to a small number.
    {{"-s4294967297", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    {{"-s99999999999999999999999", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    // The -q is the number's text.
    {{"-s", "-q", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    // A prefix test: -source is a size option without digits.
    {{"-source", "SRC", "LABEL", "IMG.ISO"}, "Invalid size limit"},
    // The first error ends the parse.
    {{"-s0", "-s"}, "Invalid size limit"},
    {{"SRC", "LABEL"}, "Missing command line argument"},
    {{"SRC"}, "Missing command line argument"},
    {{"-S", "5", "SRC", "LABEL", "IMG.ISO"}, "Missing command line argument"},
    {{"SRC", "-q", "LABEL", "IMG.ISO"}, "Missing command line argument"},
    {{"S1", "L1", "I1", "S2", "L2"}, "Missing command line argument"},
    {{"", "LABEL", "IMG.ISO"}, "Missing source directory"},
    {{"SRC", "", "IMG.ISO"}, "Missing volume label"},
    {{"SRC", "LABEL", ""}, "Missing image file specifications"},
    {{"", "", ""}, "Missing source directory"},
    {{"SRC", "", ""}, "Missing volume label"},
    // An empty later triple replaces a complete one.
    {{"S1", "L1", "I1", "S2", "L2", ""}, "Missing image file specifications"},
    {{too_long_source, "LABEL", "IMG.ISO"},
     "Source directory name is too long: 4096 characters, at most 4095"},
    {{"SRC", "LABEL", too_long_image}, "Image file name is too long: 4096 characters, at most 4095"},
};

TEST(CommandLine, RefusedCommandLinesEndWithTheirMessage) {
  for (const refused_case& c : refused_cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a.substr(0, 20) + "]";
    SCOPED_TRACE(shown);
    parse_outcome outcome = parse(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string(c.message) + "\n");
  }
}

TEST(CommandLine, LongestArgumentsThatFitAreTaken) {
  std::string source(4095, 'S');
  std::string image(4095, 'I');
  parse_outcome outcome = parse({source, "LABEL", image});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(std::string(path_buffer), source);
  EXPECT_EQ(std::string(image_name), image);
}

// Whole runs: a refused command line prints nothing on standard output,
// takes no look at the source and creates no image.
TEST(CommandLine, RefusedRunsTouchNeitherSourceNorImage) {
  for (const refused_case& c : refused_cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a.substr(0, 20) + "]";
    SCOPED_TRACE(shown);
    memory_file_services services;
    services.add_directory("SRC");
    services.add_file("SRC/A.TXT", "a");
    services.search_error["SRC"] = dos_access_denied;  // any look at it would fail the run
    bool created = false;
    services.on_create = [&] { created = true; };

    run_result result = run_tool(c.args, &services);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(c.message) + "\n");
    EXPECT_FALSE(created);
    EXPECT_TRUE(services.written.empty());
    EXPECT_EQ(services.closes, 0);
    EXPECT_EQ(root.next_alloc, nullptr);
    EXPECT_EQ(out_buffer, nullptr);
  }
}

const char* const usage_lines[] = {
    "TORVEX  [-q] [-v] [-p] [-s N]  source  volume  image",
    "",
    "  source      specifications of base directory containing all files to",
    "              be written to CD-ROM image",
    "",
    "  volume      volume label",
    "",
    "  image       image file or device",
    "",
    "  -q          quiet mode - display nothing but error messages",
    "",
    "  -v          verbose mode - display file information as files are",
    "              scanned and written - overrides -p option",
    "",
    "  -p          show progress while writing",
    "",
    "  -s N        abort operation before beginning write if image will be",
    "              larger than N megabytes (i.e. 1024*1024*N bytes)",
    "",
    "  -m          accept punctuation marks other than underscores in",
    "              names and extensions",
    "",
};

TEST(CommandLine, NoArgumentPrintsTheUsageAndEndsWithStatus1) {
  std::string expected;
  for (const char* line : usage_lines) expected += std::string(line) + "\n";
  ASSERT_EQ(std::size(usage_lines), 22u);

  memory_file_services services;
  bool created = false;
  services.on_create = [&] { created = true; };
  allocation_watch watch;
  run_result result = run_tool({}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(watch.allocations(), 0);  // not even the output buffer
  EXPECT_FALSE(created);
  // The parse never prints the text itself; the stored text lacks line 22.
  EXPECT_EQ(std::string(usage_text) + "\n", expected);
}

}  // namespace
