// Bad input given to the real binary: hostile command lines (huge, empty and
// non-ASCII arguments, options around and between triples) and hostile
// source trees (names that are not 8.3, differ only in case, or hold control
// bytes, spaces and bytes from 128 up; links out of the tree and link loops).
// Each case ends with its message and status 1, or makes a sound image, and
// never crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding the source tree "src" and room for the image
// "IMG.ISO"; each case adds what it needs.
struct setting {
  temp_tree dir;
  std::string src = dir.path("src");
  std::string img = dir.path("IMG.ISO");
};

struct bad_input {
  const char* name;
  std::function<void(setting&)> build;  // the source tree
  std::function<std::vector<std::string>(const setting&)> arguments;
  int status;
  std::function<std::string(const setting&)> err;  // the whole error stream
  // For a run that makes an image: the file identifiers (path below the
  // root) that it must hold. For a refused run: whether to check that no
  // image was created.
  std::vector<std::string> holds = {};
};

void PrintTo(const bad_input& c, std::ostream* os) { *os << c.name; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void one_file(setting& s) { s.dir.file("src/A.TXT", "a"); }

std::vector<std::string> plain(const setting& s) { return {s.src, "LABEL", s.img}; }
std::vector<std::string> with_m(const setting& s) { return {"-m", s.src, "LABEL", s.img}; }

std::function<std::string(const setting&)> says(std::string text) {
  return [text](const setting&) { return text.empty() ? text : text + "\n"; };
}

const std::string ten_thousand(10000, 'x');

// Whether every identifier is made of d-characters, with the separators of a path and a version.
bool plain_identifiers(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    for (char c : path)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '.' || c == ';'))
        return false;
  return true;
}

class bad_input_run : public testing::TestWithParam<bad_input> {};

TEST_P(bad_input_run, gives_its_message_or_a_sound_image) {
  const bad_input& c = GetParam();
  setting s;
  fs::create_directory(s.src);
  c.build(s);
  process_result result = run_binary(c.arguments(s));

  EXPECT_EQ(result.signal_number, 0) << result.err;
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err(s));
  if (c.status != 0) {
    EXPECT_FALSE(exists(s.img)) << "a refused run created the image";
    return;
  }
  ASSERT_TRUE(exists(s.img));
  std::string image = read_file_bytes(s.img);
  image_listing check = check_image_bytes(image);
  // Names that -m let through are reported as such, and nothing else is.
  std::vector<std::string> characters, others;
  for (const std::string& p : check.problems) (is_character_finding(p) ? characters : others).push_back(p);
  EXPECT_TRUE(check.readable);
  EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
  EXPECT_EQ(characters.empty(), plain_identifiers(c.holds)) << testing::PrintToString(check.problems);
  std::vector<std::string> found;
  for (const image_entry& entry : check.entries) found.push_back(entry.path);
  EXPECT_EQ(found, c.holds);
}

// Command lines. The tree is one file, src/A.TXT.
INSTANTIATE_TEST_SUITE_P(
    command_lines, bad_input_run,
    testing::Values(
        bad_input{"only_options", one_file, [](const setting&) { return std::vector<std::string>{"-q", "-m"}; }, 1,
                  says("Missing source directory")},
        bad_input{"size_option_last", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src, "LABEL", s.img, "-s"}; }, 1,
                  says("Missing size limit parameter")},
        bad_input{"size_zero", one_file,
                  [](const setting& s) { return std::vector<std::string>{"-s0", s.src, "LABEL", s.img}; }, 1,
                  says("Invalid size limit")},
        bad_input{"triple_cut_short", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src, "LABEL"}; }, 1,
                  says("Missing command line argument")},
        bad_input{"one_empty_argument", one_file, [](const setting&) { return std::vector<std::string>{""}; }, 1,
                  says("Missing command line argument")},
        bad_input{"three_empty_arguments", one_file,
                  [](const setting&) { return std::vector<std::string>{"", "", ""}; }, 1,
                  says("Missing source directory")},
        bad_input{"empty_label", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src, "", s.img}; }, 1,
                  says("Missing volume label")},
        bad_input{"empty_image_name", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src, "LABEL", ""}; }, 1,
                  says("Missing image file specifications")},
        bad_input{"empty_size_text", one_file,
                  [](const setting& s) { return std::vector<std::string>{"-s", "", s.src, "LABEL", s.img}; }, 1,
                  says("Invalid size limit")},
        bad_input{"source_of_10000_characters", one_file,
                  [](const setting& s) { return std::vector<std::string>{ten_thousand, "LABEL", s.img}; }, 1,
                  says("Source directory name is too long: 10000 characters, at most 4095")},
        bad_input{"image_name_of_10000_characters", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src, "LABEL", ten_thousand}; }, 1,
                  says("Image file name is too long: 10000 characters, at most 4095")},
        bad_input{"size_of_10000_digits", one_file,
                  [](const setting& s) {
                    return std::vector<std::string>{"-s" + std::string(10000, '9'), s.src, "LABEL", s.img};
                  },
                  1, says("Invalid size limit")},
        bad_input{"size_with_9999_leading_zeros", one_file,
                  [](const setting& s) {
                    return std::vector<std::string>{"-q", "-s", std::string(9999, '0') + "1", s.src, "LABEL", s.img};
                  },
                  0, says(""), {"A.TXT;1"}},
        bad_input{"option_of_10000_characters_starts_a_triple", one_file,
                  [](const setting&) { return std::vector<std::string>{"-" + std::string(9999, 'q'), "LABEL"}; }, 1,
                  says("Missing command line argument")},
        bad_input{"source_with_bytes_above_127", one_file,
                  [](const setting& s) { return std::vector<std::string>{s.src + "\xC9\xFF", "LABEL", s.img}; }, 1,
                  [](const setting& s) {
                    return "Source directory " + s.src + "\xC9\xFF/ does not exist or is not a directory\n";
                  }},
        bad_input{"options_after_the_triple", one_file,
                  [](const setting& s) {
                    return std::vector<std::string>{s.src, "LABEL", s.img, "-s", "1", "-m", "-q"};
                  },
                  0, says(""), {"A.TXT;1"}},
        bad_input{"options_between_two_triples", one_file,
                  [](const setting& s) {
                    // The first triple names nothing that exists; the second one wins.
                    return std::vector<std::string>{s.dir.path("NONE"), "L1", s.dir.path("FIRST.ISO"), "-q", "-s1",
                                                    s.src,          "L2", s.img};
                  },
                  0, says(""), {"A.TXT;1"}}),
    [](const testing::TestParamInfo<bad_input>& param_info) { return std::string(param_info.param.name); });

// Source trees.
INSTANTIATE_TEST_SUITE_P(
    source_trees, bad_input_run,
    testing::Values(
        bad_input{"name_longer_than_8_3", [](setting& s) { s.dir.file("src/LONGNAME1.TXT", "a"); }, plain, 1,
                  [](const setting& s) { return "Name is not in 8.3 form: " + s.src + "/LONGNAME1.TXT\n"; }},
        bad_input{"extension_of_4_characters", [](setting& s) { s.dir.file("src/A.TEXT", "a"); }, with_m, 1,
                  [](const setting& s) { return "Name is not in 8.3 form: " + s.src + "/A.TEXT\n"; }},
        bad_input{"two_dots", [](setting& s) { s.dir.file("src/A.B.C", "a"); }, with_m, 1,
                  [](const setting& s) { return "Name is not in 8.3 form: " + s.src + "/A.B.C\n"; }},
        bad_input{"empty_extension", [](setting& s) { s.dir.file("src/A.", "a"); }, with_m, 1,
                  [](const setting& s) { return "Name is not in 8.3 form: " + s.src + "/A.\n"; }},
        bad_input{"directory_name_too_long", [](setting& s) { s.dir.make_dir("src/SUB/DIRECTORY9"); }, plain, 1,
                  [](const setting& s) { return "Name is not in 8.3 form: " + s.src + "/SUB/DIRECTORY9\n"; }},
        bad_input{"files_differing_only_in_case",
                  [](setting& s) {
                    s.dir.file("src/readme.txt", "a");
                    s.dir.file("src/README.TXT", "b");
                  },
                  plain, 1,
                  [](const setting& s) {
                    return "Names differ only in letter case: " + s.src + "/README.TXT and " + s.src +
                           "/readme.txt\n";
                  }},
        bad_input{"file_and_directory_differing_only_in_case",
                  [](setting& s) {
                    s.dir.file("src/Docs", "a");
                    s.dir.make_dir("src/DOCS");
                  },
                  plain, 1,
                  [](const setting& s) {
                    return "Names differ only in letter case: " + s.src + "/DOCS and " + s.src + "/Docs\n";
                  }},
        bad_input{"lower_case_is_upper_cased", [](setting& s) { s.dir.file("src/sub/read.me", "a"); }, plain, 0,
                  says(""), {"SUB", "SUB/READ.ME;1"}},
        // Control bytes never enter the image, -m or not, and a message shows them escaped.
        bad_input{"control_byte", [](setting& s) { s.dir.file("src/A\x01" "B.TXT", "a"); }, plain, 1,
                  says("Punctuation mark in A\\x01B.TXT")},
        bad_input{"control_byte_with_m", [](setting& s) { s.dir.file("src/A\x01" "b.TXT", "a"); }, with_m, 1,
                  says("Punctuation mark in A\\x01b.TXT")},
        bad_input{"escape_sequence_with_m", [](setting& s) { s.dir.file("src/A\x1b[2J.TXT", "a"); }, with_m, 1,
                  says("Punctuation mark in A\\x1b[2J.TXT")},
        bad_input{"directory_named_like_the_parent_record_with_m", [](setting& s) { s.dir.make_dir("src/A/\x01"); },
                  with_m, 1, says("Punctuation mark in \\x01")},
        bad_input{"file_named_like_the_parent_record_with_m", [](setting& s) { s.dir.file("src/\x01", "a"); },
                  with_m, 1, says("Punctuation mark in \\x01")},
        bad_input{"delete_byte_in_extension", [](setting& s) { s.dir.file("src/A.T\x7f", "a"); }, plain, 1,
                  says("Punctuation mark in A.T\\x7f")},
        bad_input{"newline_in_directory_name_with_m", [](setting& s) { s.dir.file("src/x\ny/F", "a"); }, with_m, 1,
                  says("Punctuation mark in x\\x0ay")},
        // ';' separates the version: "A;1" would go in as A;1;1.
        bad_input{"version_separator_with_m", [](setting& s) { s.dir.file("src/A;1", "a"); }, with_m, 1,
                  says("Punctuation mark in A;1")},
        bad_input{"version_separator_in_extension_with_m", [](setting& s) { s.dir.file("src/A.B;C", "a"); }, with_m,
                  1, says("Punctuation mark in A.B;C")},
        // The stamp file in any letter case dates its directory and stays out of the image.
        bad_input{"stamp_file_in_lower_case",
                  [](setting& s) {
                    s.dir.file("src/A.TXT", "a");
                    s.dir.file("src/SUB/~y$'kor$.3k&", "stamp");
                  },
                  plain, 0, says(""), {"A.TXT;1", "SUB"}},
        bad_input{"stamp_file_in_lower_case_with_m",
                  [](setting& s) {
                    s.dir.file("src/A.TXT", "a");
                    s.dir.file("src/SUB/~y$'kor$.3k&", "stamp");
                  },
                  with_m, 0, says(""), {"A.TXT;1", "SUB"}},
        bad_input{"space", [](setting& s) { s.dir.file("src/MY FILE.TXT", "a"); }, plain, 1,
                  says("Punctuation mark in MY FILE.TXT")},
        bad_input{"space_with_m", [](setting& s) { s.dir.file("src/MY FILE.TXT", "a"); }, with_m, 0, says(""),
                  {"MY FILE.TXT;1"}},
        bad_input{"bytes_above_127", [](setting& s) { s.dir.file("src/\xC9T\xE9.TXT", "a"); }, plain, 1,
                  says("Punctuation mark in \xC9T\xE9.TXT")},
        bad_input{"bytes_above_127_with_m_are_kept_as_they_are",
                  [](setting& s) { s.dir.file("src/\xC9t\xE9.t\xFF", "a"); }, with_m, 0, says(""),
                  {"\xC9T\xE9.T\xFF;1"}},
        bad_input{"link_to_outside_the_tree_is_followed",
                  [](setting& s) {
                    s.dir.file("outside/INNER/FILE.TXT", "outside data");
                    fs::create_directory_symlink(s.dir.path("outside"), s.src + "/OUT");
                    fs::create_symlink(s.dir.path("outside/INNER/FILE.TXT"), s.src + "/F.TXT");
                  },
                  plain, 0, says(""), {"F.TXT;1", "OUT", "OUT/INNER", "OUT/INNER/FILE.TXT;1"}},
        bad_input{"dangling_link_is_left_out",
                  [](setting& s) {
                    s.dir.file("src/A.TXT", "a");
                    fs::create_symlink(s.dir.path("nowhere"), s.src + "/GONE.TXT");
                  },
                  plain, 0, says(""), {"A.TXT;1"}},
        bad_input{"link_loop_to_its_own_directory",
                  [](setting& s) {
                    s.dir.make_dir("src/A");
                    fs::create_directory_symlink(".", s.src + "/A/LOOP");
                  },
                  plain, 1, says("Directory is nested too deep")},
        bad_input{"link_loop_through_the_source",
                  [](setting& s) {
                    s.dir.make_dir("src/A/B");
                    fs::create_directory_symlink(s.src, s.src + "/A/B/UP");
                  },
                  plain, 1, says("Directory is nested too deep")}),
    [](const testing::TestParamInfo<bad_input>& param_info) { return std::string(param_info.param.name); });

// Bytes from 128 up in the label reach the volume identifier unchanged (only
// a to z are upper-cased), and the image name may hold them too.
TEST(bad_input_bytes, label_and_image_name_above_127) {
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  const std::string image = dir.path("IMG\xE9.ISO");
  process_result result = run_binary({"-q", dir.path("src"), "\xC9t\xE9 \xFF", image});
  ASSERT_EQ(result.status, 0) << result.err;
  image_check check = check_image_bytes(read_file_bytes(image));
  EXPECT_TRUE(check.ok());
  EXPECT_EQ(check.volume_id, "\xC9T\xE9 \xFF");
}

TEST(bad_input_bytes, label_of_10000_characters_keeps_its_first_31) {
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  std::string label;
  for (int i = 0; i < 10000; ++i) label += static_cast<char>('a' + i % 26);
  process_result result = run_binary({"-q", dir.path("src"), label, dir.path("IMG.ISO")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(check_image_bytes(read_file_bytes(dir.path("IMG.ISO"))).volume_id, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE");
}

}  // namespace
