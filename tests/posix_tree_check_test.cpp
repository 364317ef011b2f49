// torvex-check DIRECTORY and torvex on the same real trees, both binaries
// run as child processes through the POSIX host, the source given in every
// form a user types it: the host's own refusals (names, letter case, size,
// what may not be read) are listed with the scan's, the first exactly as
// torvex reports it; what the host leaves out is noted; no entry is taken
// for the image, since a tree check makes none; a source directory torvex
// cannot read gets torvex's message; and -s counts the tree as it would be
// once mended.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/output_lines.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// %s stands for the source directory's path with its separator, %r for
// that path alone.
std::string filled(std::string text, const std::string& source) {
  for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, source + "/");
  for (std::size_t at; (at = text.find("%r")) != std::string::npos;) text.replace(at, 2, source);
  return text;
}

// A socket bound at path, left behind in the tree when the socket closes.
void make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The forms a source directory is given in, each from its own working
// directory; the lines name the directory as it was given, without a
// closing separator.
struct source_form {
  std::string argument;
  std::string shown;
  std::string working_directory;  // empty: the tests' own
};

std::vector<source_form> forms_of(const temp_tree& dir, const std::string& name) {
  return {{dir.path(name), dir.path(name), ""},
          {name, name, dir.root()},
          {name + "/", name, dir.root()},
          {"./" + name, "./" + name, dir.root()},
          {".", ".", dir.path(name)}};
}

// What torvex printed before its success line: the summary.
std::string report_of(const process_result& torvex) {
  return torvex.out.substr(0, torvex.out.find("CD-ROM image made successfully"));
}

// The check's lines but its notes and its closing line: its summary.
std::string summary_of(const process_result& check) {
  std::string summary;
  for (const std::string& line : problem_lines(check.out)) summary += line + "\n";
  return summary;
}

struct host_tree_case {
  const char* what;
  std::function<void(const temp_tree&)> make;  // under src, which holds A.TXT
  std::vector<std::string> out;                  // torvex-check's whole output
  int status;
  bool as_plain_user = false;  // entries locked away from the user who runs both
};

void PrintTo(const host_tree_case& c, std::ostream* os) { *os << c.what; }

class host_tree_check : public testing::TestWithParam<host_tree_case> {};

TEST_P(host_tree_check, lists_what_torvex_would_refuse_the_first_as_torvex_says_it) {
  const host_tree_case& c = GetParam();
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  c.make(dir);
  if (c.as_plain_user)
    for (const std::string& open : {dir.root(), dir.path("src")}) fs::permissions(open, fs::perms::all);
  for (const source_form& form : forms_of(dir, "src")) {
    SCOPED_TRACE(form.argument + " from " + form.working_directory);
    process_result check, torvex;
    if (c.as_plain_user) {
      if (!run_as_a_plain_user(TORVEX_CHECK_BINARY, {form.argument}, check, form.working_directory))
        GTEST_SKIP() << "cannot run as nobody";
      ASSERT_TRUE(run_as_a_plain_user(TORVEX_BINARY, {form.argument, "LABEL", "/dev/null"}, torvex,
                                      form.working_directory));
    } else {
      check = run_process(TORVEX_CHECK_BINARY, {form.argument}, form.working_directory);
      torvex = run_process(TORVEX_BINARY, {form.argument, "LABEL", dir.path("IMG.ISO")}, form.working_directory);
    }

    std::vector<std::string> expected;
    for (const std::string& line : c.out) expected.push_back(filled(line, form.shown));
    EXPECT_EQ(lines_of(check.out), expected) << check.err;
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.err, "");
    if (c.status == 0) {
      EXPECT_EQ(torvex.status, 0) << torvex.err;
      EXPECT_EQ(summary_of(check), report_of(torvex));
      continue;
    }
    // The first line names a path, then says what torvex says.
    ASSERT_FALSE(expected.empty());
    const std::string& first = expected.front();
    const std::string message = first.substr(first.find(": ") + 2);
    EXPECT_EQ(torvex.status, 1);
    ASSERT_FALSE(lines_of(torvex.err).empty());
    EXPECT_EQ(lines_of(torvex.err).front(), message);
  }
  // What a row locked is opened up again, for the scratch directory to go.
  for (const char* locked : {"LOCKED", "src/SHUT"})
    if (fs::exists(dir.path(locked))) fs::permissions(dir.path(locked), fs::perms::owner_all, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(
    trees, host_tree_check,
    testing::Values(
        host_tree_case{"names_not_in_8_3_form_and_names_twinned_by_letter_case",
                       [](const temp_tree& d) {
                         d.file("src/longname1.txt", "r");
                         d.file("src/DOCS/Guide.txt", "g");
                         d.file("src/DOCS/GUIDE.TXT", "G");
                         d.file("src/DOCS/guide.TXT", "g");
                         d.file("src/DOCS/a.b.c", "abc");
                       },
                       {"%slongname1.txt: Name is not in 8.3 form: %slongname1.txt",
                        "%sDOCS/GUIDE.TXT: Names differ only in letter case: %sDOCS/GUIDE.TXT and %sDOCS/Guide.txt",
                        "%sDOCS/Guide.txt: Names differ only in letter case: %sDOCS/Guide.txt and %sDOCS/guide.TXT",
                        "%sDOCS/a.b.c: Name is not in 8.3 form: %sDOCS/a.b.c",
                        "%r: 4 problems: torvex would not make the image"},
                       1},
        host_tree_case{"a_file_of_4_gib_beside_a_name_the_scan_refuses",
                       [](const temp_tree& d) {
                         d.file("src/HUGE.DAT", "");
                         fs::resize_file(d.path("src/HUGE.DAT"), uintmax_t{1} << 32);
                         d.file("src/NOT-OK", "n");
                       },
                       {"%sHUGE.DAT: File is 4 GiB or larger: %sHUGE.DAT", "%sNOT-OK: Punctuation mark in NOT-OK",
                        "%r: 2 problems: torvex would not make the image"},
                       1},
        host_tree_case{"what_torvex_leaves_out_without_a_word",
                       [](const temp_tree& d) {
                         d.file("src/.profile", "p");
                         d.file("src/.git/config", "c");
                         d.file("src/DOCS/.hidden", "h");
                         fs::create_symlink("nowhere", d.path("src/LINK"));
                         ASSERT_EQ(::mkfifo((d.path("src/PIPE")).c_str(), 0600), 0);
                         make_socket(d.path("src/DOCS/SOCKET"));
                       },
                       {"note: 3 names beginning with '.' left out: %s.git, %s.profile, %sDOCS/.hidden",
                        "note: 3 system files and entries that are neither files nor directories left out: %sLINK, "
                        "%sPIPE, %sDOCS/SOCKET",
                        "            1 bytes in 1 files", "        2,047 unused bytes at ends of files",
                        "        4,096 bytes in 2 directories", "       40,960 other bytes", "-------------",
                        "       47,104 total bytes", "=============",
                        "%r: no problems: torvex would make the image"},
                       0},
        host_tree_case{"files_that_may_not_be_read_and_directories_that_may_not_be_searched",
                       [](const temp_tree& d) {
                         d.file("src/B.TXT", "secret");
                         refuse_to_user(d.path("src/B.TXT"), fs::perms::owner_read | fs::perms::owner_write);
                         d.file("LOCKED/T.TXT", "t");
                         fs::create_symlink("../LOCKED/T.TXT", d.path("src/LINK.TXT"));
                         d.file("src/SHUT/X.TXT", "x");
                         d.file("src/OPEN/C-D.TXT", "c");
                         refuse_to_user(d.path("src/SHUT"), fs::perms::owner_all);
                         refuse_to_user(d.path("LOCKED"), fs::perms::owner_all);
                       },
                       {"%sB.TXT: Can't open %sB.TXT", "%sLINK.TXT: Can't open %sLINK.TXT",
                        "%sOPEN/C-D.TXT: Punctuation mark in C-D.TXT", "%sSHUT: Can't read directory %sSHUT/",
                        "%r: 4 problems: torvex would not make the image"},
                       1, true},
        // A tree check makes no image: a file named as the usage line names
        // it, in the tree or in the working directory, is a file like any other.
        host_tree_case{"files_named_image_that_may_not_be_read_or_are_too_large",
                       [](const temp_tree& d) {
                         d.file("src/IMAGE", "locked");
                         refuse_to_user(d.path("src/IMAGE"), fs::perms::owner_read | fs::perms::owner_write);
                         d.file("src/BIG/IMAGE", "");
                         fs::resize_file(d.path("src/BIG/IMAGE"), uintmax_t{1} << 32);
                       },
                       {"%sIMAGE: Can't open %sIMAGE", "%sBIG/IMAGE: File is 4 GiB or larger: %sBIG/IMAGE",
                        "%r: 2 problems: torvex would not make the image"},
                       1, true},
        host_tree_case{"files_named_image_that_are_other_names_of_source_files",
                       [](const temp_tree& d) {
                         fs::create_hard_link(d.path("src/A.TXT"), d.path("IMAGE"));
                         fs::create_symlink("A.TXT", d.path("src/IMAGE"));
                       },
                       {"            2 bytes in 2 files", "        4,094 unused bytes at ends of files",
                        "        2,048 bytes in 1 directories", "       40,960 other bytes", "-------------",
                        "       47,104 total bytes", "=============",
                        "%r: no problems: torvex would make the image"},
                       0}),
    [](const testing::TestParamInfo<host_tree_case>& param_info) { return std::string(param_info.param.what); });

TEST(host_tree_check_operand, a_directory_that_does_not_exist_cannot_be_checked) {
  temp_tree dir;
  process_result check = run_process(TORVEX_CHECK_BINARY, {"-m", dir.path("NONE")});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "Source directory " + dir.path("NONE") + "/ does not exist or is not a directory\n");
}

// The source directory's own problems, in every form and with no option to
// say that a tree is meant: torvex's message, on the error stream as torvex
// prints it; status 2 where the tree cannot be read at all, 1 where torvex
// refuses its command line.
TEST(host_tree_check_operand, a_source_directory_torvex_cannot_read_gets_torvex_s_message) {
  temp_tree dir;
  dir.file("LOCKED/A.TXT", "a");
  fs::permissions(dir.root(), fs::perms::all);
  refuse_to_user(dir.path("LOCKED"), fs::perms::owner_all);
  struct operand_case {
    const char* name;
    int status;
  };
  for (const operand_case& c : {operand_case{"LOCKED", 2}, operand_case{"MISSING", 2}}) {
    for (const source_form& form : forms_of(dir, c.name)) {
      if (std::string(c.name) == "MISSING" && form.argument == ".") continue;  // no working directory to be in
      SCOPED_TRACE(form.argument + " from " + form.working_directory);
      process_result check, torvex;
      if (!run_as_a_plain_user(TORVEX_CHECK_BINARY, {form.argument}, check, form.working_directory))
        GTEST_SKIP() << "cannot run as nobody";
      ASSERT_TRUE(run_as_a_plain_user(TORVEX_BINARY, {"-q", form.argument, "LABEL", "/dev/null"}, torvex,
                                      form.working_directory));
      EXPECT_EQ(torvex.status, 1);
      EXPECT_NE(torvex.err, "");
      EXPECT_EQ(check.err, torvex.err);
      EXPECT_EQ(check.out, "");
      EXPECT_EQ(check.status, c.status);
    }
  }

  const std::string too_long = dir.path(std::string(4099 - dir.root().size() - 1, 'D'));
  process_result check = run_process(TORVEX_CHECK_BINARY, {too_long});
  process_result torvex = run_process(TORVEX_BINARY, {"-q", too_long, "LABEL", "/dev/null"});
  EXPECT_EQ(torvex.err, "Source directory name is too long: 4099 characters, at most 4095\n");
  EXPECT_EQ(check.err, torvex.err);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.status, 1);
  fs::permissions(dir.path("LOCKED"), fs::perms::owner_all, fs::perm_options::add);
}

// -s N counts the tree as it would be once every listed problem is mended
// by renaming an entry or making it readable; what no mending keeps (a file
// of 4 GiB or more) stays out. Each row's entry alone decides the ceiling:
// the rest of the tree fits in 1 MiB, with it the tree does not, and torvex
// on the mended tree agrees.
struct size_count_case {
  const char* what;
  std::function<void(const temp_tree&)> make;
  std::string refusal;  // the entry's own, %s the source's path
  bool counted;
  std::function<void(const temp_tree&)> mend;
};

void PrintTo(const size_count_case& c, std::ostream* os) { *os << c.what; }

class host_tree_size_count : public testing::TestWithParam<size_count_case> {};

TEST_P(host_tree_size_count, counts_the_tree_as_mended) {
  const size_count_case& c = GetParam();
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  dir.sparse("src/REST.BIN", 487 * 2048);  // with the system area, tables and root: 509 of 512 sectors
  c.make(dir);
  fs::permissions(dir.root(), fs::perms::all);
  fs::permissions(dir.path("src"), fs::perms::all);
  const std::string source = dir.path("src");
  process_result check;
  if (!run_as_a_plain_user(TORVEX_CHECK_BINARY, {"-s", "1", source}, check)) GTEST_SKIP() << "cannot run as nobody";
  std::vector<std::string> expected = {filled(c.refusal, source)};
  if (c.counted) expected.push_back(source + ": Size limit exceeded");
  expected.push_back(source + ": " + std::to_string(expected.size()) + " problem" + (expected.size() == 1 ? "" : "s") +
                     ": torvex would not make the image");
  EXPECT_EQ(lines_of(check.out), expected) << check.err;
  EXPECT_EQ(check.status, 1);

  c.mend(dir);
  process_result torvex;
  ASSERT_TRUE(run_as_a_plain_user(TORVEX_BINARY, {"-q", "-s", "1", source, "LABEL", "/dev/null"}, torvex));
  EXPECT_EQ(torvex.err, c.counted ? "Size limit exceeded\n" : "");
  EXPECT_EQ(torvex.status, c.counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    trees, host_tree_size_count,
    testing::Values(
        size_count_case{"a_file_that_may_not_be_read",
                        [](const temp_tree& d) {
                          d.sparse("src/SECRET.BIN", 4 * 2048);
                          refuse_to_user(d.path("src/SECRET.BIN"), fs::perms::owner_read | fs::perms::owner_write);
                        },
                        "%sSECRET.BIN: Can't open %sSECRET.BIN", true,
                        [](const temp_tree& d) { fs::permissions(d.path("src/SECRET.BIN"), fs::perms::all); }},
        size_count_case{"a_file_whose_name_is_not_in_8_3_form",
                        [](const temp_tree& d) { d.sparse("src/long_name.bin", 4 * 2048); },
                        "%slong_name.bin: Name is not in 8.3 form: %slong_name.bin", true,
                        [](const temp_tree& d) { fs::rename(d.path("src/long_name.bin"), d.path("src/LONG.BIN")); }},
        // Renaming one twin mends both, so both are counted.
        size_count_case{"names_that_differ_only_in_letter_case",
                        [](const temp_tree& d) {
                          d.sparse("src/GUIDE.TXT", 2 * 2048);
                          d.sparse("src/guide.txt", 2 * 2048);
                        },
                        "%sGUIDE.TXT: Names differ only in letter case: %sGUIDE.TXT and %sguide.txt", true,
                        [](const temp_tree& d) { fs::rename(d.path("src/guide.txt"), d.path("src/GUIDE2.TXT")); }},
        // Counted, its size would wrap to 4 sectors.
        size_count_case{"a_file_of_4_gib_or_more",
                        [](const temp_tree& d) { d.sparse("src/HUGE.DAT", (off_t{1} << 32) + 4 * 2048); },
                        "%sHUGE.DAT: File is 4 GiB or larger: %sHUGE.DAT", false,
                        [](const temp_tree& d) { fs::remove(d.path("src/HUGE.DAT")); }}),
    [](const testing::TestParamInfo<size_count_case>& param_info) { return std::string(param_info.param.what); });

}  // namespace
