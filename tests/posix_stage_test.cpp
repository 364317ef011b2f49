// torvex-stage on real trees of the POSIX host, through the binaries: what
// it stages checks clean, torvex makes an image of it that checks clean
// against it, and TRANS.TBL gives back every original name; what cannot be
// staged is listed and left out; what stops it ends with status 2 and says
// what was made. Its write failures come from the host's call table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/dos_name.h"
#include "check/tree_check.h"
#include "platform/posix/calls.h"
#include "stage/stage_run.h"
#include "support/output_lines.h"
#include "support/process_run.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Runs the built binary as a child process, so the exit status and both output streams are those a
// user would see. The write-failure tests call stage_here instead, because a call table changed in
// this process does not reach a child.
process_result run_stage(const std::vector<std::string>& arguments) {
  return run_process(TORVEX_STAGE_BINARY, arguments);
}

// A file that does not exist reads as an empty string. trans_tbl relies on this: a directory
// without a TRANS.TBL gives an empty map, and every name in it then counts as its own original.
std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct stat stat_of(const std::string& path) {
  // Zeroed first, so that a failed call does not hand back whatever was on the stack.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// TRANS.TBL of a stage directory: each identifier, without its version, as
// the image holds it, and the original name.
std::map<std::string, std::string> trans_tbl(const std::string& directory) {
  std::map<std::string, std::string> originals;
  std::istringstream in(contents_of(directory + "/TRANS.TBL"));
  for (std::string line; std::getline(in, line);) {
    // The first tab divides the line, so a tab inside the original name stays part of that name.
    // Lines without a tab, or too short to have anything after the two leading columns, are
    // skipped before substr is called.
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    // The identifier starts at column 2 and ends before the first blank or ';'. In "F
    // README_1.TXT;1", followed by a tab and readme.txt, the ';' is at 14, so 14 - 2 = 12
    // characters are taken: README_1.TXT. The version is dropped because the stage's own file
    // names have none.
    std::string identifier = line.substr(2, line.find_first_of(" ;", 2) - 2);
    originals[identifier] = line.substr(tab + 1);
  }
  return originals;
}

// Every entry of the stage by the path that TRANS.TBL gives back, with the
// stage's own path beside it; the stage's TRANS.TBL files and the stamp
// file are none of the tree.
void restore(const std::string& stage, const std::string& staged, const std::string& original,
             std::map<std::string, std::string>& restored) {
  // Joins without a leading slash at the top, so that the keys have the same form as the relative
  // paths from paths_below.
  auto below = [](const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
  };
  // Two relative paths go down the recursion together: the staged one finds the directory on disk,
  // the original one builds the key. They part as soon as a directory has been renamed.
  const std::string here = staged.empty() ? stage : stage + "/" + staged;
  std::map<std::string, std::string> originals = trans_tbl(here);
  for (const fs::directory_entry& entry : fs::directory_iterator(here)) {
    const std::string name = entry.path().filename().string();
    // The compare with TRANS.TBL is exact and skips the table that the stage wrote. A TRANS.TBL of
    // the source's own is staged under another name, such as TRANS_1.TBL, and so is still
    // restored.
    if (name == "TRANS.TBL" || same_dos_name(name.c_str(), "~Y$'KOR$.3K&")) continue;
    // The stage may keep lower case, as in PYTHON_1/lib/site.py, while the table holds identifiers
    // as the image has them, so the name is folded before the lookup. A name without an entry was
    // not changed and stands for itself.
    auto found = originals.find(dos_folded(name));
    const std::string back = below(original, found != originals.end() ? found->second : name);
    restored[back] = below(staged, name);
    // Children are looked up in the TRANS.TBL of their own directory, which the next call reads; a
    // table says nothing of deeper levels.
    if (entry.is_directory()) restore(stage, below(staged, name), back, restored);
  }
}

// Starts at the top of the stage, where both relative paths are empty. Entries are added to the
// map given, so callers pass an empty one.
void restore(const std::string& stage, std::map<std::string, std::string>& restored) {
  restore(stage, "", "", restored);
}

// The source's entries that the stage should hold, by their paths.
std::set<std::string> paths_below(const std::string& root, const std::set<std::string>& left_out = {}) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = it->path().lexically_relative(root).string();  // links not followed
    if (left_out.count(path) != 0) {
      // Everything below a directory that is left out is missing from the stage too, so the walk
      // does not enter it. Only the directory itself has to be named in left_out.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The stamp file is skipped here because restore skips it; otherwise the two sets would differ
    // by it even when the staging was right.
    if (same_dos_name(it->path().filename().c_str(), "~Y$'KOR$.3K&")) continue;
    paths.insert(path);
  }
  return paths;
}

// Makes the keys of a restored map comparable with the set from paths_below, so one check finds
// both missing and surplus entries.
std::set<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// What a tree holds, to show that staging it changed nothing.
std::string snapshot(const std::string& root) {
  std::string text;
  // Link counts and change times are kept out of the text on purpose: a hard link made in the
  // stage alters both on the source's file, though its name, bytes, mode and date stay as they
  // were.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    // lstat describes a link itself and not its target, so a link replaced by a file of the same
    // bytes would show in the mode.
    text += entry.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtime) + "\n";
    if (entry.is_regular_file()) text += contents_of(entry.path().string());
  }
  return text;
}

void make_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the terminating zero is copied as well and must fit in sun_path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // It is bind that creates the socket's entry in the directory. The entry stays after the
  // descriptor is closed, which is all the test needs.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The stage, then torvex on it, then torvex-check of the image against it:
// all must succeed, with or without -m.
void expect_stage_makes_a_clean_image(const temp_tree& dir, const std::string& stage, bool punctuation) {
  // The same -m goes to all three runs. A stage made with -m may hold names such as A-B.TXT, so
  // the tree check, the making and the comparison must go by the same rules.
  const std::vector<std::string> m = punctuation ? std::vector<std::string>{"-m"} : std::vector<std::string>{};
  std::vector<std::string> tree_check = m;
  tree_check.push_back(stage);
  process_result checked = run_process(TORVEX_CHECK_BINARY, tree_check);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  std::vector<std::string> make = m;
  // The image lies at the root of the temporary tree, outside the stage, so it does not become
  // part of what is being compared.
  const std::string image = dir.path("STAGE.ISO");
  make.insert(make.end(), {"-q", stage, "LABEL", image});
  process_result made = run_process(TORVEX_BINARY, make);
  // Asserted, not just expected: without an image the comparison below would only add a second,
  // misleading failure. The assertion leaves this helper alone, and the calling test goes on.
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> compare = m;
  compare.insert(compare.end(), {image, stage});
  process_result compared = run_process(TORVEX_CHECK_BINARY, compare);
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  // A status of 0 alone could also come from a check of the image by itself; this text shows that
  // the source was really read.
  EXPECT_NE(compared.out.find("compared with the source"), std::string::npos);
  // Removed so that the next call with the same temporary tree starts without an old image.
  fs::remove(image);
}

class posix_stage_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each name brings one difficulty: blanks and length, twins that differ only in case, several
    // full stops, a directory with a dot and a long extension, a TRANS.TBL of the source's own, a
    // stamp file, and a hyphen.
    for (const char* file : {"src/My Documents/a long file name.txt", "src/README.TXT", "src/readme.txt",
                             "src/x.tar.gz", "src/python3.11/lib/site.py", "src/TRANS.TBL", "src/DOCS/GUIDE.TXT",
                             "src/DOCS/~Y$'KOR$.3K&", "src/A-B.TXT"})
      dir.file(file, std::string("contents of ") + file);
    dir.link("src/link.txt", "README.TXT");
    // Dates are set after everything has been created, since each new entry changes the date of
    // the directory that holds it.
    for (const char* entry : {"src/My Documents/a long file name.txt", "src/README.TXT", "src/My Documents",
                              "src/python3.11/lib", "src/python3.11", "src/DOCS", "src"})
      dir.mtime(entry, 981173106);  // 2001-02-03
  }
  // Declared before src and stage, which are initialized from it; members are initialized in the
  // order of declaration.
  temp_tree dir;
  const std::string src = dir.path("src");
  const std::string stage = dir.path("stage");
};

TEST_F(posix_stage_tree, a_tree_torvex_refuses_is_staged_as_one_it_takes_and_trans_tbl_gives_every_name_back) {
  const std::string before = snapshot(src);
  process_result staged = run_stage({src, stage});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  EXPECT_EQ(staged.err, "");
  // Nine files and the link followed to README.TXT make 10. The 5 directories include the top one.
  // Renamed are My Documents, the long name in it, one README twin, x.tar.gz, python3.11,
  // TRANS.TBL and A-B.TXT. The 4 tables are in every directory but DOCS: python3.11 and its lib
  // have one although they hold only lower-case names, which are not counted as renamed.
  EXPECT_EQ(lines_of(staged.out).back(), src + ": staged in " + stage +
                                             ": 10 files (10 linked), 5 directories, 7 entries renamed, TRANS.TBL in 4 "
                                             "directories");
  expect_stage_makes_a_clean_image(dir, stage, false);

  std::map<std::string, std::string> restored;
  restore(stage, restored);
  // Compared before the lookups below, because operator[] would insert a missing key and so change
  // the set of keys.
  EXPECT_EQ(keys_of(restored), paths_below(src));
  EXPECT_EQ(restored["My Documents/a long file name.txt"], "MYDOCU_1/ALONGF_1.TXT");
  EXPECT_EQ(restored["readme.txt"], "README_1.TXT");
  EXPECT_EQ(restored["A-B.TXT"], "A_B.TXT");
  EXPECT_EQ(restored["TRANS.TBL"], "TRANS_1.TBL");
  EXPECT_EQ(restored["python3.11/lib/site.py"], "PYTHON_1/lib/site.py");
  // The number given to the source's TRANS.TBL frees that name for the stage's own table, and its
  // bytes must arrive untouched under the new name.
  EXPECT_EQ(contents_of(stage + "/TRANS_1.TBL"), "contents of src/TRANS.TBL");

  // Hard links of the source's files, the stamp file among them, and the
  // source's dates on the directories.
  EXPECT_EQ(stat_of(stage + "/README.TXT").st_ino, stat_of(src + "/README.TXT").st_ino);
  EXPECT_EQ(stat_of(stage + "/link.txt").st_ino, stat_of(src + "/README.TXT").st_ino);
  EXPECT_EQ(stat_of(stage + "/DOCS/~Y$'KOR$.3K&").st_ino, stat_of(src + "/DOCS/~Y$'KOR$.3K&").st_ino);
  EXPECT_EQ(stat_of(stage + "/MYDOCU_1").st_mtime, 981173106);
  EXPECT_EQ(stat_of(stage).st_mtime, 981173106);
  // The table is a new file without a date of its own in the source, and it takes the date of the
  // source directory it describes.
  EXPECT_EQ(stat_of(stage + "/TRANS.TBL").st_mtime, 981173106);
  EXPECT_FALSE(fs::exists(stage + "/DOCS/TRANS.TBL"));  // nothing renamed there
  EXPECT_EQ(snapshot(src), before);
}

TEST_F(posix_stage_tree, with_c_every_file_is_a_copy_with_the_source_s_bytes_and_date) {
  // The date of change, not of the last reading.
  struct timespec read_at_another_time[2] = {{1234567890, 0}, {981173106, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("src/My Documents/a long file name.txt").c_str(), read_at_another_time, 0),
            0);
  process_result staged = run_stage({"-c", src, stage});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  EXPECT_NE(staged.out.find(": 10 files (0 linked), "), std::string::npos) << staged.out;
  const std::string copied = stage + "/MYDOCU_1/ALONGF_1.TXT";
  const std::string original = src + "/My Documents/a long file name.txt";
  EXPECT_NE(stat_of(copied).st_ino, stat_of(original).st_ino);
  EXPECT_EQ(contents_of(copied), contents_of(original));
  EXPECT_EQ(stat_of(copied).st_mtime, 981173106);
  expect_stage_makes_a_clean_image(dir, stage, false);
}

// A copy keeps the source's holes, as cp -a does: only the data takes
// room on the disk, and it reads back the same.
TEST(posix_stage_copies, with_c_a_sparse_file_stays_sparse) {
  temp_tree dir;
  constexpr off_t size = off_t{64} << 20;
  dir.make_dir("src");
  for (const char* name : {"src/HOLE_END.BIN", "src/DATA_END.BIN"}) dir.sparse(name, size);
  for (const auto& [name, at] :
       {std::pair{"src/HOLE_END.BIN", off_t{16} << 20}, std::pair{"src/DATA_END.BIN", size - 5}}) {
    int fd = ::open(dir.path(name).c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "data!", 5, at), 5);
    ::close(fd);
  }
  process_result staged = run_stage({"-c", dir.path("src"), dir.path("stage")});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  for (const char* name : {"HOLE_END.BIN", "DATA_END.BIN"}) {
    const std::string source = dir.path(std::string("src/") + name), copy = dir.path(std::string("stage/") + name);
    EXPECT_EQ(stat_of(copy).st_size, size) << name;
    EXPECT_EQ(contents_of(copy), contents_of(source)) << name;
    if (stat_of(source).st_blocks * 512 < size / 2) {  // the file system keeps holes
      EXPECT_LE(stat_of(copy).st_blocks, stat_of(source).st_blocks + 16) << name;
    }
  }
}

TEST_F(posix_stage_tree, with_m_the_punctuation_torvex_m_takes_is_kept_and_the_image_checks_clean_with_m) {
  process_result staged = run_stage({"-m", src, stage});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  EXPECT_TRUE(fs::exists(stage + "/A-B.TXT"));
  // With -m the number is joined by '~', where the run without it gives MYDOCU_1/ALONGF_1.TXT.
  EXPECT_TRUE(fs::exists(stage + "/MYDOCU~1/ALONGF~1.TXT"));
  expect_stage_makes_a_clean_image(dir, stage, true);
  std::map<std::string, std::string> restored;
  restore(stage, restored);
  EXPECT_EQ(keys_of(restored), paths_below(src));
}

// What DOS cannot open by the name it has is renamed, with or without -m:
// a device's name, whatever its extension and case; bytes DOS does not take
// in a name, which torvex -m takes; a name that DOS reads as another, its
// spaces at the end dropped. The trailing dot of x.y. is dropped and its
// extension kept. TRANS.TBL gives every original back.
TEST(posix_stage_dos, what_dos_cannot_open_is_renamed_and_trans_tbl_gives_it_back) {
  struct renamed_case {
    const char* original;
    const char* strict;
    const char* with_m;
  };
  const renamed_case cases[] = {
      {"CON", "CON_1", "CON~1"},         {"con.txt", "CON_1.TXT", "CON~1.TXT"}, {"AUX.TXT", "AUX_1.TXT", "AUX~1.TXT"},
      {"PRN.DOC", "PRN_1.DOC", "PRN~1.DOC"}, {"NUL", "NUL_1", "NUL~1"},     {"com9.bat", "COM9_1.BAT", "COM9~1.BAT"},
      {"LPT1.TXT", "LPT1_1.TXT", "LPT1~1.TXT"}, {"A*B", "A_B", "A_B"},      {"A\\B", "A_B_1", "A_B~1"},
      {"AB ", "AB_1", "AB~1"},            {"X .TXT", "X_1.TXT", "X~1.TXT"},  {"x.y.", "X.Y", "X.Y"},
  };
  for (bool punctuation : {false, true}) {
    temp_tree dir;
    for (const char* name : {"src/AB", "src/X.TXT"}) dir.file(name, name);
    for (const renamed_case& c : cases) dir.file(std::string("src/") + c.original, c.original);
    dir.file("src/g /IN.TXT", "in");
    dir.file("src/G/IN.TXT", "in");
    const std::string src = dir.path("src"), stage = dir.path("stage");
    std::vector<std::string> arguments = {src, stage};
    if (punctuation) arguments.insert(arguments.begin(), "-m");
    process_result staged = run_stage(arguments);
    ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
    std::map<std::string, std::string> restored;
    restore(stage, restored);
    EXPECT_EQ(keys_of(restored), paths_below(src));
    for (const renamed_case& c : cases)
      EXPECT_EQ(restored[c.original], punctuation ? c.with_m : c.strict) << c.original << (punctuation ? " -m" : "");
    EXPECT_EQ(restored["AB"], "AB");
    EXPECT_EQ(restored["X.TXT"], "X.TXT");
    EXPECT_EQ(restored["G"], "G");
    EXPECT_EQ(restored["g "], punctuation ? "G~1" : "G_1");
    expect_stage_makes_a_clean_image(dir, stage, punctuation);
  }
}

// A stage inside its source is not staged into itself.
TEST_F(posix_stage_tree, a_stage_inside_its_source_is_left_out_of_it_with_a_note) {
  const std::string inside = dir.make_dir("src/STAGE");  // empty, so in the source's listing
  process_result staged = run_stage({src, inside});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  // A note, not a problem: the status stays 0, unlike the cases of posix_stage_left_out, which end
  // with 1.
  EXPECT_NE(staged.out.find("note: the stage directory itself left out: " + inside + "\n"), std::string::npos)
      << staged.out;
  EXPECT_FALSE(fs::exists(inside + "/STAGE"));
  expect_stage_makes_a_clean_image(dir, inside, false);
}

struct left_out_case {
  const char* what;
  std::function<void(const temp_tree&)> make;  // under src
  const char* left_out;                          // below src
  const char* reason;
  // Set where permission bits are the obstacle. They do not stop root, so such a case proves
  // something only when run by an ordinary user.
  bool as_plain_user = false;
};

TEST(posix_stage_left_out, what_cannot_be_staged_is_listed_with_its_reason_and_the_rest_is_staged) {
  const left_out_case cases[] = {
      {"fifo", [](const temp_tree& d) { d.fifo("src/PIPE"); }, "PIPE", "FIFO"},
      {"socket", [](const temp_tree& d) { make_socket(d.path("src/SOCK")); }, "SOCK", "socket"},
      {"device", [](const temp_tree& d) { d.link("src/NULL", "/dev/null"); }, "NULL", "device"},
      {"dangling link", [](const temp_tree& d) { d.link("src/GONE", "nowhere"); }, "GONE", "link that leads nowhere"},
      {"four gib", [](const temp_tree& d) { d.sparse("src/big file.bin", off_t{1} << 32); }, "big file.bin",
       "file of 4 GiB or more"},
      {"line break", [](const temp_tree& d) { d.file("src/two\nlines", "x"); }, "two\nlines",
       "name holds a line break, which TRANS.TBL cannot record"},
      {"carriage return", [](const temp_tree& d) { d.file("src/dos\r", "x"); }, "dos\r",
       "name holds a carriage return, which TRANS.TBL cannot record"},
      {"nested too deep", [](const temp_tree& d) { d.file("src/a/b/c/d/e/f/g/too deep/h/X.TXT", "x"); },
       "a/b/c/d/e/f/g/too deep", "directory nested too deep, with everything in it"},
      {"link to itself", [](const temp_tree& d) { d.link("src/LOOP", "."); }, "LOOP",
       "link to a directory above it, a loop"},
      {"link to the directory above by its path", [](const temp_tree& d) { d.link("src/LOOP", "../src"); }, "LOOP",
       "link to a directory above it, a loop"},
      {"unreadable file",
       [](const temp_tree& d) {
         d.file("src/secret file", "s");
         refuse_to_user(d.path("src/secret file"), fs::perms::none);
       },
       "secret file", "may not be read", true},
      {"unreadable directory",
       [](const temp_tree& d) {
         d.file("src/shut dir/X.TXT", "x");
         refuse_to_user(d.path("src/shut dir"), fs::perms::none);
       },
       "shut dir", "directory may not be read", true},
  };
  for (const left_out_case& c : cases) {
    temp_tree dir;
    dir.file("src/kept name.txt", "kept");
    c.make(dir);
    const std::string src = dir.path("src");
    const std::string stage = dir.path("stage");
    process_result staged;
    if (c.as_plain_user) {
      for (const std::string& open : {dir.root(), src}) fs::permissions(open, fs::perms::all);
      if (!run_as_a_plain_user(TORVEX_STAGE_BINARY, {src, stage}, staged)) continue;  // cannot run as nobody here
    } else {
      staged = run_stage({src, stage});
    }
    EXPECT_EQ(staged.status, 1) << c.what << ": " << staged.out << staged.err;
    EXPECT_EQ(problem_lines(staged.out),
              std::vector<std::string>{escaped(src + "/" + c.left_out + ": " + c.reason + ", left out")})
        << c.what << ": " << staged.out;
    EXPECT_NE(lines_of(staged.out).back().find("; 1 entry left out"), std::string::npos) << c.what;
    EXPECT_TRUE(fs::exists(stage + "/KEPTNAME.TXT")) << c.what;
    std::map<std::string, std::string> restored;
    restore(stage, restored);
    std::set<std::string> expected = {"kept name.txt"};
    if (std::string(c.what) == "nested too deep")
      expected = paths_below(src, {"a/b/c/d/e/f/g/too deep"});
    EXPECT_EQ(keys_of(restored), expected) << c.what;
    if (!c.as_plain_user) expect_stage_makes_a_clean_image(dir, stage, false);
    for (const char* locked : {"src/secret file", "src/shut dir"})
      if (fs::exists(dir.path(locked))) fs::permissions(dir.path(locked), fs::perms::owner_all, fs::perm_options::add);
  }
}

// A tree that no renaming makes one torvex takes gets torvex's own message,
// as torvex-check gives it for the stage, and status 1: here a volume of
// more than 2^32 sectors, 2049 links of one sparse file of 4 GiB - 1.
TEST(posix_stage_statuses, a_stage_torvex_would_refuse_as_a_whole_is_told_with_torvex_s_message) {
  temp_tree dir;
  dir.make_dir("src");
  dir.sparse("src/BIG0", (off_t{1} << 32) - 1);
  for (int i = 1; i <= 2048; ++i)
    ASSERT_EQ(::link(dir.path("src/BIG0").c_str(), dir.path("src/BIG" + std::to_string(i)).c_str()), 0);
  const std::string stage = dir.path("stage");
  process_result staged = run_stage({dir.path("src"), stage});
  EXPECT_EQ(staged.status, 1) << staged.out << staged.err;
  const std::string refusal = stage + ": Volume too large: image file IMAGE would take more than 4,294,967,295 sectors";
  EXPECT_EQ(problem_lines(staged.out), std::vector<std::string>{refusal}) << staged.out;
  EXPECT_NE(lines_of(staged.out).back().find(": 2049 files (2049 linked), 1 directory, "), std::string::npos);
  EXPECT_NE(lines_of(staged.out).back().find("; torvex would not make the image"), std::string::npos);
  process_result checked = run_process(TORVEX_CHECK_BINARY, {stage});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(problem_lines(checked.out), std::vector<std::string>{refusal}) << checked.out;
}

// What torvex leaves out by its own rules the stage leaves out too, noted
// as the tree check notes it, and the status stays 0.
TEST(posix_stage_left_out, names_beginning_with_a_full_stop_are_noted_not_listed) {
  temp_tree dir;
  dir.file("src/.profile", "p");
  dir.file("src/.git/HEAD", "h");
  dir.file("src/A.TXT", "a");
  process_result staged = run_stage({dir.path("src"), dir.path("stage")});
  EXPECT_EQ(staged.status, 0) << staged.out;
  // The note counts .git once and not its HEAD, and gives the names in sorted order, though
  // .profile was created first.
  EXPECT_EQ(lines_of(staged.out).front(), "note: 2 names beginning with '.' left out: " + dir.path("src/.git") + ", " +
                                              dir.path("src/.profile"));
  EXPECT_FALSE(fs::exists(dir.path("stage/GIT")));
}

TEST(posix_stage_statuses, what_stops_the_staging_ends_with_status_2_and_its_reason) {
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  dir.file("full/OLD.TXT", "old");
  dir.make_dir("empty");
  struct stop_case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const stop_case cases[] = {
      {{dir.path("none"), dir.path("stage")},
       "Source directory " + dir.path("none") + " does not exist or is not a directory\n"},
      {{dir.path("src/A.TXT"), dir.path("stage")},
       "Source directory " + dir.path("src/A.TXT") + " does not exist or is not a directory\n"},
      {{dir.path("src"), dir.path("full")}, "Stage directory " + dir.path("full") + " is not empty\n"},
      {{dir.path("src"), dir.path("src/A.TXT")}, "Can't make stage directory " + dir.path("src/A.TXT") + ": "},
      {{dir.path("src"), dir.path("no/such/stage")},
       "Can't make stage directory " + dir.path("no/such/stage") + ": No such file or directory\n"},
      {{}, "usage: torvex-stage [-m] [-c] SOURCE STAGE\n"},
      {{dir.path("src")}, "usage: torvex-stage [-m] [-c] SOURCE STAGE\n"},
      {{"-x", dir.path("src"), dir.path("stage")}, "usage: torvex-stage [-m] [-c] SOURCE STAGE\n"},
  };
  for (const stop_case& c : cases) {
    process_result r = run_stage(c.arguments);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir.path("stage")));
  EXPECT_EQ(contents_of(dir.path("full/OLD.TXT")), "old");

  process_result into_empty = run_stage({dir.path("src"), dir.path("empty")});
  EXPECT_EQ(into_empty.status, 0) << into_empty.err;
  EXPECT_EQ(contents_of(dir.path("empty/A.TXT")), "a");

  process_result help = run_stage({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: torvex-stage [-m] [-c] SOURCE STAGE\n", 0), 0u);
  process_result version = run_stage({"--version"});
  EXPECT_EQ(version.out, "torvex-stage " TORVEX_VERSION "\n");
  // Beside anything else they are options the stager does not know, as in torvex.
  for (const std::vector<std::string>& line : {std::vector<std::string>{dir.path("src"), dir.path("s2"), "--help"},
                                               std::vector<std::string>{"--version", dir.path("src"), dir.path("s2")}}) {
    process_result r = run_stage(line);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: torvex-stage [-m] [-c] SOURCE STAGE\n", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir.path("s2")));
  }
}

// The limit on open files is kept, with the workers on, whether the run
// links or gets ahead of the workers copying: a tree as deep as torvex
// takes, and many directories of files beside it.
TEST(posix_stage_limits, a_stage_keeps_the_limit_on_open_files) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  temp_tree dir;
  const std::string block(50 * 1024, 'x');
  std::string deep = "src";
  for (int level = 2; level <= 8; ++level) {
    deep += "/level " + std::to_string(level);
    dir.file(deep + "/FILE.TXT", block);
  }
  for (int d = 0; d < 120; ++d)
    for (int f = 0; f < 5; ++f) dir.file("src/D" + std::to_string(d) + "/F" + std::to_string(f), block);
  for (const char* limit : {"--nofile=20:20", "--nofile=64:64"}) {  // few workers, and four
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-c"}}) {
      const std::string stage = dir.path(std::string(options.empty() ? "linked" : "copied") + (limit + 8));
      std::vector<std::string> arguments = {limit, TORVEX_STAGE_BINARY};
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.insert(arguments.end(), {dir.path("src"), stage});
      process_result staged = run_process("/usr/bin/prlimit", arguments);
      EXPECT_EQ(staged.status, 0) << limit << staged.out << staged.err;
      EXPECT_NE(staged.out.find(": 607 files ("), std::string::npos) << staged.out;
      EXPECT_EQ(run_process(TORVEX_CHECK_BINARY, {stage}).status, 0);
    }
  }
}

// ---------------------------------------------------------------- write failures, in this process

const posix_call_table host = host_posix_calls();
int links_left = 0;
int enospc_after_links(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  if (links_left-- <= 0) return errno = ENOSPC, -1;
  return host.linkat(from_directory, from, to_directory, to, flags);
}
int eio_linking_b(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  if (std::strcmp(to, "B.TXT") == 0) return errno = EIO, -1;
  return host.linkat(from_directory, from, to_directory, to, flags);
}
int eperm_for_dates(int, const struct timespec*) { return errno = EPERM, -1; }
int eio_for_trans_tbl(int directory, const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, "TRANS.TBL") == 0 && (flags & O_CREAT) != 0) return errno = EIO, -1;
  return host.openat(directory, path, flags, mode);
}

// Runs the stage inside the test process, where changes to posix_calls take effect, and returns
// what it wrote with its status.
run_result stage_here(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"torvex-stage"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must therefore not be changed or moved
  // until the run is over.
  for (std::string& word : words) argv.push_back(word.data());
  console_capture capture;
  // Counted with the capture already in place, so that descriptors it may hold are in both counts
  // and only those of the run can make a difference.
  const int open_before = open_descriptors();
  int status = run_torvex_stage(static_cast<int>(argv.size()), argv.data());
  // Whatever stopped it, the stage's directories and files are all closed.
  EXPECT_EQ(open_descriptors(), open_before);
  return {status, capture.out(), capture.err()};
}

class posix_stage_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.file("src/A.TXT", "a");
    dir.file("src/B.TXT", "b");
    dir.file("src/long name.txt", "l");
  }
  // Runs after a failed assertion as well, so a replaced call does not leak into the next test.
  void TearDown() override { posix_calls = host; }
  temp_tree dir;
  const std::string src = dir.path("src");
  const std::string stage = dir.path("stage");
};

TEST_F(posix_stage_faults, a_write_that_fails_ends_with_status_2_and_names_what_was_made) {
  links_left = 1;
  posix_calls.linkat = enospc_after_links;
  run_result r = stage_here({src, stage});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Can't put " + src + "/B.TXT in the stage as " + stage + "/B.TXT: No space left on device\n");
  // A.TXT used the one link allowed, and the 1 directory is the stage itself. What was made is
  // left in place and reported, not removed.
  EXPECT_EQ(lines_of(r.out).back(),
            src + ": staging stopped: " + stage + " holds what was made so far: 1 file (1 linked), 1 directory");
  EXPECT_TRUE(fs::exists(stage + "/A.TXT"));

  posix_calls = host;
  // The stopped run left files behind, and a stage that is not empty would be refused before the
  // fault under test was reached.
  fs::remove_all(stage);
  // It is "long name.txt" that makes a table necessary here; A.TXT and B.TXT keep their names.
  posix_calls.openat = eio_for_trans_tbl;
  r = stage_here({src, stage});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Can't write " + stage + "/TRANS.TBL: Input/output error\n");
}

// A directory's files are put while the run goes on with the next
// directories: a failure there is told all the same, with what was made
// counted, and so is a directory that cannot be dated.
TEST(posix_stage_faults_below, a_failure_in_a_subdirectory_is_told_when_the_run_settles) {
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  dir.file("src/SUB/B.TXT", "b");
  dir.file("src/SUB/C.TXT", "c");
  dir.file("src/SUB/DEEPER/D.TXT", "d");
  const std::string src = dir.path("src");
  const std::string stage = dir.path("stage");
  posix_calls.linkat = eio_linking_b;
  run_result r = stage_here({src, stage});
  // Put back by hand directly after the run, since this test has no fixture to do it and the
  // helpers that follow should meet the host's calls.
  posix_calls = host;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Can't put " + src + "/SUB/B.TXT in the stage as " + stage + "/SUB/B.TXT: Input/output error\n");
  // The 2 files are A.TXT and DEEPER/D.TXT, so the failure in SUB did not keep the directory below
  // it from being filled. The 3 directories are the stage, SUB and DEEPER.
  EXPECT_EQ(lines_of(r.out).back(),
            src + ": staging stopped: " + stage + " holds what was made so far: 2 files (2 linked), 3 directories");
  EXPECT_FALSE(fs::exists(stage + "/SUB/C.TXT"));  // nothing after the failed one in its directory

  fs::remove_all(stage);
  posix_calls.futimens = eperm_for_dates;
  r = stage_here({src, stage});
  posix_calls = host;
  EXPECT_EQ(r.status, 2);
  // Dating fails for every directory, yet just one message is expected, and it names the deepest
  // one.
  EXPECT_EQ(r.err, "Can't date " + stage + "/SUB/DEEPER: Operation not permitted\n");
}

// Where the kernel refuses a hard link (across file systems, or
// fs.protected_hardlinks for a file the user does not own) the file is
// copied, and the last line counts those copies with the kernel's reasons.
int refused_link = 0;
int refuse_links(int, const char*, int, const char*, int) { return errno = refused_link, -1; }
int refuse_by_name(int, const char*, int, const char* to, int) {
  return errno = std::strcmp(to, "A.TXT") == 0 ? EXDEV : EPERM, -1;
}

TEST_F(posix_stage_faults, where_no_hard_link_can_be_made_the_file_is_copied_and_the_refusals_are_counted) {
  struct refusal_case {
    int (*linkat)(int, const char*, int, const char*, int);
    int error;
    std::string said;
  };
  const refusal_case cases[] = {
      {refuse_links, EXDEV, "3 copied as links were refused: Invalid cross-device link"},
      {refuse_links, EPERM, "3 copied as links were refused: Operation not permitted"},
      {refuse_links, EMLINK, "3 copied as links were refused: Too many links"},
      {refuse_by_name, 0, "3 copied as links were refused: 1 Invalid cross-device link, 2 Operation not permitted"},
  };
  for (const refusal_case& c : cases) {
    fs::remove_all(stage);
    refused_link = c.error;
    posix_calls.linkat = c.linkat;
    run_result r = stage_here({src, stage});
    posix_calls = host;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(": 3 files (0 linked, " + c.said + "), 1 directory, "), std::string::npos) << r.out;
    EXPECT_EQ(contents_of(stage + "/LONGNAME.TXT"), "l");
    EXPECT_NE(stat_of(stage + "/A.TXT").st_ino, stat_of(src + "/A.TXT").st_ino);
  }
}

// The kernel's own refusal: as nobody, a file owned by root may not be
// linked where fs.protected_hardlinks is set.
TEST(posix_stage_refused_links, a_user_who_may_not_link_the_source_s_files_gets_copies_and_is_told_why) {
  if (::geteuid() != 0 || contents_of("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "needs root and fs.protected_hardlinks";
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  dir.file("src/B.TXT", "b");
  fs::permissions(dir.root(), fs::perms::all);
  fs::permissions(dir.path("src"), fs::perms::all);
  process_result staged;
  if (!run_as_a_plain_user(TORVEX_STAGE_BINARY, {dir.path("src"), dir.path("stage")}, staged))
    GTEST_SKIP() << "cannot run as nobody here";
  EXPECT_EQ(staged.status, 0) << staged.out << staged.err;
  EXPECT_NE(staged.out.find(": 2 files (0 linked, 2 copied as links were refused: Operation not permitted), "),
            std::string::npos)
      << staged.out;
  EXPECT_EQ(contents_of(dir.path("stage/B.TXT")), "b");
}

// ---------------------------------------------------------------- a stage that did not finish

// What stops a run partway: the stage keeps its mark of an unfinished
// stage, torvex-check fails on it and says so, torvex-stage will not take
// it again, and every file the last line counts is there and whole, with
// none cut short beside them.
std::atomic<int> calls_left{0};
ssize_t write_then_enospc(int fd, const void* bytes, size_t count) {
  if (calls_left-- <= 0) return errno = ENOSPC, -1;
  return host.write(fd, bytes, count);
}
// Writes of 100 bytes (those of "a long file.txt", read whole) get ten bytes in, then the
// disk is full.
ssize_t ten_bytes_of_long_writes(int fd, const void* bytes, size_t count) {
  if (count == 100) return host.write(fd, bytes, 10);
  if (count == 90) return errno = ENOSPC, -1;  // the rest of it
  return host.write(fd, bytes, count);
}
// Moves two bytes of a copy, then the disk is full.
ssize_t copy_two_then_enospc(int in, off_t* in_at, int out, off_t* out_at, size_t, unsigned flags) {
  if (calls_left-- <= 0) return errno = ENOSPC, -1;
  return host.copy_file_range(in, in_at, out, out_at, 2, flags);
}
// Moves two bytes of a copy, then the user presses Ctrl+C or the system
// asks the process to end.
int signal_to_raise = 0;
ssize_t copy_two_then_signal(int in, off_t* in_at, int out, off_t* out_at, size_t, unsigned flags) {
  if (calls_left-- <= 0) ::raise(signal_to_raise);
  return host.copy_file_range(in, in_at, out, out_at, 2, flags);
}
int link_then_signal(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  if (calls_left-- <= 0) ::raise(signal_to_raise);
  return host.linkat(from_directory, from, to_directory, to, flags);
}

TEST_F(posix_stage_faults, a_stage_that_stopped_is_marked_unfinished_and_holds_only_whole_files) {
  dir.file("src/a long file.txt", std::string(100, 'x'));  // named ALONGF_1.TXT in the stage
  struct stop_case {
    const char* what;
    std::function<void()> fail;
    std::vector<std::string> options;
    std::string err;
    std::string made;
  };
  const stop_case cases[] = {
      {"disk full linking",
       [] { links_left = 1, posix_calls.linkat = enospc_after_links; },
       {},
       "Can't put " + src + "/B.TXT in the stage as " + stage + "/B.TXT: No space left on device\n",
       "1 file (1 linked), 1 directory"},
      {"disk full copying",
       [] { calls_left = 2, posix_calls.copy_file_range = copy_two_then_enospc; },
       {"-c"},
       "Can't put " + src + "/a long file.txt in the stage as " + stage + "/ALONGF_1.TXT: No space left on device\n",
       "2 files (0 linked), 1 directory"},
      {"disk full writing",
       [] {
         posix_calls.write = ten_bytes_of_long_writes,
         posix_calls.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
           return errno = ENOSYS, -1;
         };
       },
       {"-c"},
       "Can't put " + src + "/a long file.txt in the stage as " + stage + "/ALONGF_1.TXT: No space left on device\n",
       "2 files (0 linked), 1 directory"},
      {"SIGINT linking",
       [] { calls_left = 1, signal_to_raise = SIGINT, posix_calls.linkat = link_then_signal; },
       {},
       "Stopped by SIGINT\n",
       "2 files (2 linked), 1 directory"},
      {"SIGTERM copying",
       [] { calls_left = 3, signal_to_raise = SIGTERM, posix_calls.copy_file_range = copy_two_then_signal; },
       {"-c"},
       "Stopped by SIGTERM\n",
       "2 files (0 linked), 1 directory"},
  };
  const std::map<std::string, std::string> sources = {
      {"A.TXT", "A.TXT"}, {"B.TXT", "B.TXT"}, {"ALONGF_1.TXT", "a long file.txt"}, {"LONGNAME.TXT", "long name.txt"}};
  for (const stop_case& c : cases) {
    fs::remove_all(stage);
    c.fail();
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {src, stage});
    run_result r = stage_here(arguments);
    posix_calls = host;
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(lines_of(r.out).back(), src + ": staging stopped: " + stage + " holds what was made so far: " + c.made)
        << c.what;
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(stage)) {
      const std::string name = entry.path().filename().string();
      if (name == unfinished_stage_mark || name == "TRANS.TBL") continue;  // the stage's own
      ++files;
      ASSERT_EQ(sources.count(name), 1u) << c.what << ": " << name;
      EXPECT_EQ(contents_of(entry.path().string()), contents_of(src + "/" + sources.at(name)))
          << c.what << ": " << name;
    }
    EXPECT_EQ(c.made.rfind(std::to_string(files) + (files == 1 ? " file " : " files "), 0), 0u) << c.what;

    process_result checked = run_process(TORVEX_CHECK_BINARY, {stage});
    EXPECT_EQ(checked.status, 1) << c.what << ": " << checked.out;
    EXPECT_EQ(problem_lines(checked.out).front(), stage + ": unfinished stage: torvex-stage stopped before it was done")
        << c.what << ": " << checked.out;
    process_result again = run_stage({src, stage});
    EXPECT_EQ(again.status, 2) << c.what;
    EXPECT_EQ(again.err, "Stage directory " + stage + " is a stage left unfinished: remove it and stage again\n")
        << c.what;
  }
  // The mark itself cannot be written: nothing is left in the stage.
  fs::remove_all(stage);
  calls_left = 0;
  posix_calls.write = write_then_enospc;
  run_result r = stage_here({src, stage});
  posix_calls = host;
  EXPECT_EQ(r.err, "Can't write " + stage + "/" + unfinished_stage_mark + ": No space left on device\n");
  EXPECT_TRUE(fs::is_empty(stage));
}

// A stage that finished keeps no mark, and its directory keeps the date of
// its source directory all the same.
TEST_F(posix_stage_faults, a_stage_that_finished_is_no_unfinished_stage) {
  dir.mtime("src", 981173106);
  run_result r = stage_here({"-c", src, stage});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stage + "/" + unfinished_stage_mark));
  EXPECT_EQ(stat_of(stage).st_mtime, 981173106);
  process_result checked = run_process(TORVEX_CHECK_BINARY, {stage});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// ---------------------------------------------------------------- many random trees

// Names from an alphabet of what trees from other systems hold: long names,
// spaces, several full stops, punctuation, bytes above 0x7F, letter-case
// twins, TRANS.TBL; some directories deeper than eight levels, FIFOs and
// links that lead nowhere.
class random_tree {
 public:
  // Keeps a reference to the tree, which must outlive this object. The fixed seed lets a failing
  // tree be built again with the same standard library.
  random_tree(const temp_tree& dir, unsigned seed) : dir_(dir), random_(seed) {}

  void make(const std::string& relative, int depth) {
    // The top holds up to 12 entries and every lower directory up to 6. There may be fewer, as a
    // name that is already taken is skipped, not drawn again.
    const int entries = pick(1, depth == 0 ? 12 : 6);
    for (int i = 0; i < entries; ++i) {
      std::string path = relative + "/" + name();
      if (dir_.exists(path)) continue;
      int kind = pick(0, 19);
      // Of 20 equally likely kinds, 0 to 3 make a directory, 4 a FIFO, 5 a dangling link and the
      // rest a file. From depth 10 on, kinds 0 to 3 make files too, which ends the recursion.
      if (kind < 4 && depth < 10) {
        dir_.make_dir(path);
        // An entry of src has depth 0 and is at level 2. Depth 6 thus gives level 8, still staged,
        // and depth 7 gives level 9, the first that is too deep. substr(4) removes "src/".
        if (depth + 2 > 8) deep_.insert(path.substr(4));  // below src: level depth + 2
        make(path, depth + 1);
      } else if (kind == 4) {
        dir_.fifo(path);
        special_.insert(path.substr(4));
      } else if (kind == 5) {
        dir_.link(path, "nowhere");
        special_.insert(path.substr(4));
      } else {
        // The file's content is its own path, so no two files of a tree hold the same bytes.
        dir_.file(path, path);
      }
    }
  }

  // A chain of directories with random names down to level 10, some of
  // them holding more, so that every tree has something too deep.
  void make_chain() {
    std::string path = "src";
    for (int depth = 0; depth < 9; ++depth) {
      std::string next = path + "/" + name();
      // A name already taken ends the chain here, since it may belong to a file or a link that
      // cannot be descended into.
      if (dir_.exists(next)) return;
      dir_.make_dir(next);
      if (depth + 2 > 8) deep_.insert(next.substr(4));
      // One directory in three is filled. This happens before the next link of the chain is named,
      // so that name may meet one of the new entries.
      if (pick(0, 2) == 0) make(next, depth + 1);
      path = next;
    }
  }

  // What the stage lists and leaves out: the specials and the directories
  // below the eighth level (the shallowest of a chain is the one listed).
  std::set<std::string> left_out() const {
    std::set<std::string> all = special_;
    all.insert(deep_.begin(), deep_.end());
    std::set<std::string> listed;
    // A path is dropped when a directory that is too deep lies above it. The added "/" keeps the
    // match to whole components: with "a/b" in deep_, "a/b/c" is dropped, but "a/bc" and "a/b"
    // itself stay.
    for (const std::string& path : all)
      if (std::none_of(deep_.begin(), deep_.end(),
                       [&](const std::string& d) { return path.rfind(d + "/", 0) == 0; }))
        listed.insert(path);
    return listed;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string name() {
    static const std::vector<std::string> whole = {"TRANS.TBL", "trans.tbl", "README.TXT", "readme.txt", "My Documents",
                                                   "x.tar.gz",  "a-b.c",     "DOCS",       "docs",       "caf\xc3\xa9",
                                                   "con",       "Aux.txt",   "x.y.",       "AB ",        "AB"};
    if (pick(0, 3) == 0) return whole[static_cast<std::size_t>(pick(0, static_cast<int>(whole.size()) - 1))];
    static const std::string alphabet = "abcdefgABCDEFG0123456789_-+ .~!$',;=[]\xc3\xa9\xe4";
    std::string text;
    const int length = pick(1, 16);
    for (int i = 0; i < length; ++i) text += alphabet[static_cast<std::size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
    if (text[0] == '.') text[0] = 'x';  // names beginning with '.' are left out by torvex's own rules
    return text;
  }

  const temp_tree& dir_;
  std::mt19937 random_;
  std::set<std::string> special_, deep_;
};

TEST(posix_stage_property, every_random_tree_stages_clean_makes_an_image_and_trans_tbl_names_every_original) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    temp_tree dir;
    random_tree tree(dir, seed);
    dir.make_dir("src");
    tree.make("src", 0);
    tree.make_chain();
    const bool punctuation = seed % 2 == 0;
    const std::string src = dir.path("src");
    const std::string stage = dir.path("stage");
    std::vector<std::string> arguments = {src, stage};
    // Put in front, so that the stage stays the last argument; the second staging below replaces
    // arguments.back().
    if (punctuation) arguments.insert(arguments.begin(), "-m");
    process_result staged = run_stage(arguments);
    const std::set<std::string> left_out = tree.left_out();
    ASSERT_EQ(staged.status, left_out.empty() ? 0 : 1) << "seed " << seed << ":\n" << staged.out << staged.err;
    std::set<std::string> listed;
    for (const std::string& line : problem_lines(staged.out))
      listed.insert(line.substr(src.size() + 1, line.rfind(": ") - src.size() - 1));
    EXPECT_EQ(listed, left_out) << "seed " << seed;
    expect_stage_makes_a_clean_image(dir, stage, punctuation);
    std::map<std::string, std::string> restored;
    restore(stage, restored);
    EXPECT_EQ(keys_of(restored), paths_below(src, left_out)) << "seed " << seed;
    for (const auto& [original, staged_as] : restored) {
      // Directories are in the map as well but cannot be hard linked, so only files are compared
      // by inode.
      if (!fs::is_regular_file(src + "/" + original)) continue;
      EXPECT_EQ(stat_of(stage + "/" + staged_as).st_ino, stat_of(src + "/" + original).st_ino) << original;
    }
    if (seed % 5 == 0) {
      // The same tree staged again gives the same names and the same TRANS.TBL files.
      const std::string again = dir.path("again");
      arguments.back() = again;
      ASSERT_EQ(run_stage(arguments).status, staged.status);
      std::map<std::string, std::string> restored_again;
      restore(again, restored_again);
      EXPECT_EQ(restored_again, restored) << "seed " << seed;
      // The empty string stands for the top of the stage; the others begin with "/" so that they
      // can be appended to either stage's path.
      std::vector<std::string> directories = {""};
      for (const auto& [original, staged_as] : restored)
        if (fs::is_directory(stage + "/" + staged_as)) directories.push_back("/" + staged_as);
      for (const std::string& d : directories) {
        // A directory without a table reads as empty in both stages, so a table present in only
        // one of them shows as a difference, unless it is empty.
        EXPECT_EQ(contents_of(again + d + "/TRANS.TBL"), contents_of(stage + d + "/TRANS.TBL")) << d;
      }
    }
    // Ends at the first seed that fails, including failures inside the helpers, whose assertions
    // do not stop this loop themselves.
    if (HasFailure()) return;
  }
}

}  // namespace
