// torvex-stage on the Windows host, in this process: names read as Unicode
// and named from their UTF-8 form, as on POSIX, with TRANS.TBL giving each
// original back; what stops the staging ends with status 2 and its reason;
// and the names between the host's wide calls and UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "platform/win32/files.h"
#include "stage/dos_names.h"
#include "stage/stage_run.h"
#include "support/output_lines.h"
#include "support/run_capture.h"

namespace fs = std::filesystem;

namespace {

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string contents_of(const std::string& path) {
  std::ifstream in(path_of(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory under the temporary folder, its paths in UTF-8, removed
// with all it holds.
class win32_stage_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    wchar_t unique[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(temp, L"tvs", 0, unique), 0u);
    DeleteFileW(unique);
    root_ = utf8_of(unique);
    ASSERT_TRUE(fs::create_directory(path_of(root_)));
  }

  void TearDown() override { fs::remove_all(path_of(root_)); }

  std::string path(const std::string& relative) const { return root_ + "\\" + relative; }

  void make_file(const std::string& relative, const std::string& contents) {
    fs::create_directories(path_of(path(relative)).parent_path());
    std::ofstream out(path_of(path(relative)), std::ios::binary);
    out << contents;
    ASSERT_TRUE(out.good()) << relative;
  }

  std::string root_;
};

run_result stage_here(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"torvex-stage"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  console_capture capture;
  int status = run_torvex_stage(static_cast<int>(words.size()), argv.data());
  return {status, capture.out(), capture.err()};
}

// TRANS.TBL of a stage directory: each identifier as the image holds it,
// and the original name.
std::map<std::string, std::string> trans_tbl(const std::string& directory) {
  std::map<std::string, std::string> originals;
  std::istringstream in(contents_of(directory + "\\TRANS.TBL"));
  for (std::string line; std::getline(in, line);) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    originals[line.substr(2, line.find(' ', 2) - 2)] = line.substr(tab + 1);
  }
  return originals;
}

// The identifiers that the naming gives a directory of these names, every
// one of them renamed, to the originals.
std::map<std::string, std::string> named_as_on_posix(std::vector<named_entry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const named_entry& a, const named_entry& b) { return a.name < b.name; });
  std::vector<std::string> names = dos_names(entries, false);
  std::map<std::string, std::string> identifiers;
  for (std::size_t i = 0; i < entries.size(); ++i)
    identifiers[image_identifier(names[i], entries[i].directory)] = entries[i].name;
  return identifiers;
}

// Names from other scripts and beyond the BMP, below a source whose own
// path is one of them: each is named from its UTF-8 bytes, as the POSIX
// host names it, and TRANS.TBL gives it back whole.
TEST_F(win32_stage_tree, unicode_names_are_named_from_their_utf8_and_trans_tbl_gives_them_back) {
  const std::string source = "sourc\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "sourcé 日本"
  const std::vector<named_entry> root_entries = {
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", false},               // 日本語.txt
      {"caf\xC3\xA9 au lait.text", false},                             // café au lait.text
      {"\xF0\x9F\x98\x80 smile.txt", false},                           // 😀 smile.txt
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", true},  // Ελληνικά
  };
  const named_entry inner = {"\xCE\xB1\xCE\xB2\xCE\xB3.txt", false};  // αβγ.txt
  for (const named_entry& entry : root_entries)
    if (!entry.directory) make_file(source + "\\" + entry.name, "contents of " + entry.name);
  make_file(source + "\\" + root_entries[3].name + "\\" + inner.name, "inner");

  const std::string stage = path("stage");
  run_result r = stage_here({path(source), stage});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).back(), path(source) + ": staged in " + stage +
                                        ": 4 files (4 linked), 2 directories, 5 entries renamed, TRANS.TBL in 2 directories");

  const std::map<std::string, std::string> root_names = named_as_on_posix(root_entries);
  EXPECT_EQ(trans_tbl(stage), root_names);
  const std::map<std::string, std::string> inner_names = named_as_on_posix({inner});
  std::string greek;
  for (const auto& [identifier, original] : root_names) {
    if (original == root_entries[3].name) {
      greek = identifier;
      continue;
    }
    EXPECT_EQ(contents_of(stage + "\\" + identifier.substr(0, identifier.find(';'))), "contents of " + original)
        << original;
  }
  ASSERT_FALSE(greek.empty());
  EXPECT_EQ(trans_tbl(stage + "\\" + greek), inner_names);
  EXPECT_EQ(contents_of(stage + "\\" + greek + "\\" + inner_names.begin()->first.substr(0, inner_names.begin()->first.find(';'))),
            "inner");
}

TEST_F(win32_stage_tree, what_stops_the_staging_ends_with_status_2_and_its_reason) {
  make_file("src\\A.TXT", "a");
  make_file("full\\OLD.TXT", "old");
  fs::create_directory(path_of(path("empty")));
  struct stop_case {
    std::vector<std::string> arguments;
    std::string err;  // how the error stream begins
  };
  const stop_case cases[] = {
      {{path("none"), path("stage")}, "Source directory " + path("none") + " does not exist or is not a directory\n"},
      {{path("src\\A.TXT"), path("stage")},
       "Source directory " + path("src\\A.TXT") + " does not exist or is not a directory\n"},
      {{path("src"), path("full")}, "Stage directory " + path("full") + " is not empty\n"},
      {{path("src"), path("src\\A.TXT")}, "Can't make stage directory " + path("src\\A.TXT") + ": "},
      {{path("src"), path("no\\such\\stage")}, "Can't make stage directory " + path("no\\such\\stage") + ": "},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    run_result r = stage_here(c.arguments);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(path_of(path("stage"))));
  EXPECT_EQ(contents_of(path("full\\OLD.TXT")), "old");
  EXPECT_EQ(contents_of(path("src\\A.TXT")), "a");

  run_result into_empty = stage_here({path("src"), path("empty")});
  EXPECT_EQ(into_empty.status, 0) << into_empty.err;
  EXPECT_EQ(contents_of(path("empty\\A.TXT")), "a");
}

// UTF-8 carries every name but one that holds half of a surrogate pair,
// which is told, and shown with U+FFFD in its place.
TEST(win32_stage_names, names_go_to_utf8_whole_or_are_told_to_be_cut) {
  struct conversion_case {
    const wchar_t* wide;
    const char* utf8;
    bool whole;
  };
  const conversion_case cases[] = {
      {L"", "", true},
      {L"plain.txt", "plain.txt", true},
      {L"caf\x00E9", "caf\xC3\xA9", true},
      {L"\x65E5\x672C", "\xE6\x97\xA5\xE6\x9C\xAC", true},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
      {L"a\xD800z", "a\xEF\xBF\xBDz", false},
      {L"\xDC00.txt", "\xEF\xBF\xBD.txt", false},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string narrow;
    EXPECT_EQ(narrow_of(c.wide, CP_UTF8, narrow), c.whole);
    EXPECT_EQ(narrow, c.utf8);
    if (c.whole) {
      EXPECT_EQ(wide_of(narrow, CP_UTF8), std::wstring(c.wide));
    }
  }
}

}  // namespace
