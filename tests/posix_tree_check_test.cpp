// torvex-check DIRECTORY and torvex on the same real trees, both binaries
// run as child processes through the POSIX host: the host's own refusals
// (names, letter case, size, what may not be read) are listed with the
// scan's, the first exactly as torvex reports it; what the host leaves out
// is noted.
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
  const std::string source = dir.path("src");
  process_result check, torvex;
  if (c.as_plain_user) {
    for (const std::string& open : {dir.root(), source}) fs::permissions(open, fs::perms::all);
    if (!run_as_a_plain_user(TORVEX_CHECK_BINARY, {source}, check)) GTEST_SKIP() << "cannot run as nobody";
    ASSERT_TRUE(run_as_a_plain_user(TORVEX_BINARY, {"-q", source, "LABEL", "/dev/null"}, torvex));
    // What a row locked is opened up again, for the scratch directory to go.
    for (const char* locked : {"LOCKED", "src/SHUT"})
      if (fs::exists(dir.path(locked))) fs::permissions(dir.path(locked), fs::perms::owner_all, fs::perm_options::add);
  } else {
    check = run_process(TORVEX_CHECK_BINARY, {source});
    torvex = run_process(TORVEX_BINARY, {"-q", source, "LABEL", dir.path("IMG.ISO")});
  }

  std::vector<std::string> expected;
  for (const std::string& line : c.out) expected.push_back(filled(line, source));
  EXPECT_EQ(lines_of(check.out), expected) << check.err;
  EXPECT_EQ(check.status, c.status);
  EXPECT_EQ(check.err, "");
  if (c.status == 0) {
    EXPECT_EQ(torvex.status, 0) << torvex.err;
    return;
  }
  // The first line names a path, then says what torvex says.
  ASSERT_FALSE(expected.empty());
  const std::string& first = expected.front();
  const std::string message = first.substr(first.find(": ") + 2);
  EXPECT_EQ(torvex.status, 1);
  ASSERT_FALSE(lines_of(torvex.err).empty());
  EXPECT_EQ(lines_of(torvex.err).front(), message);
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
                       1, true}),
    [](const testing::TestParamInfo<host_tree_case>& param_info) { return std::string(param_info.param.what); });

TEST(host_tree_check_operand, a_directory_that_does_not_exist_cannot_be_checked) {
  temp_tree dir;
  process_result check = run_process(TORVEX_CHECK_BINARY, {"-m", dir.path("NONE")});
  EXPECT_EQ(check.status, 2);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "Source directory " + dir.path("NONE") + "/ does not exist or is not a directory\n");
}

}  // namespace
