// The host file services on real directories: which entries a search
// yields and with what attributes, stamps and sizes, and which entries end
// the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/posix/calls.h"
#include "scan_tree.h"
#include "support/process_run.h"
#include "tree/tree_node.h"

namespace {

struct found_entry {
  std::string name;
  uint8_t attribute;
  uint16_t date;
  uint16_t time;
  uint32_t size;
};

// A fresh run's view of the host: nothing cached from the search before.
file_services& host() {
  file_services& services = host_file_services();
  services.begin_run("");
  return services;
}

std::vector<found_entry> search(file_services& services, const std::string& directory, uint8_t mask) {
  std::vector<found_entry> entries;
  std::string pattern = directory + "/*.*";
  search_record record;
  if (services.find_first(pattern.c_str(), mask, record) != dos_ok) return entries;
  do entries.push_back({record.name, record.attribute, record.date, record.time, record.size});
  while (services.find_next(record) == dos_ok);
  return entries;
}

std::vector<found_entry> search(const std::string& directory, uint8_t mask) {
  return search(host(), directory, mask);
}

std::vector<std::pair<std::string, int>> names_and_attributes(const std::vector<found_entry>& entries) {
  std::vector<std::pair<std::string, int>> result;
  for (const found_entry& e : entries) result.emplace_back(e.name, e.attribute);
  return result;
}

uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

class posix_services : public ::testing::Test {
 protected:
  void SetUp() override { reset_root(); }
  // Workers reading ahead stop with the run, not with the test.
  void TearDown() override { host_file_services().end_run(); }
  temp_tree tree;
};

// One directory holding every kind of entry the host can have.
void make_mixed_directory(const temp_tree& tree) {
  tree.file("b.txt", "b");
  tree.file("A.TXT", "aaaa");
  tree.file("Z", "");
  tree.file("_X", "x");
  tree.file("\xC3\xA9", "e");  // bytes above 127 sort last
  tree.file(".hidden-and-long", "h");
  tree.make_dir(".git/objects");
  tree.make_dir("DIR");
  tree.fifo("PIPE");
  tree.link("GONE", "nowhere");
  tree.link("LOOP", "LOOP");
  tree.link("LDIR", "DIR");
  tree.link("LFILE", "A.TXT");
}

TEST_F(posix_services, entries_come_in_byte_order_with_the_host_attributes) {
  make_mixed_directory(tree);
  // System and directories, not hidden: everything but the dot entries.
  std::vector<std::pair<std::string, int>> expected = {
      {"A.TXT", 0},    {"DIR", 0x10}, {"GONE", 0x04}, {"LDIR", 0x10}, {"LFILE", 0}, {"LOOP", 0x04},
      {"PIPE", 0x04},  {"Z", 0},      {"_X", 0},      {"b.txt", 0},   {"\xC3\xA9", 0}};
  EXPECT_EQ(names_and_attributes(search(tree.root(), attr_system | attr_directory)), expected);
}

TEST_F(posix_services, the_scan_masks_leave_out_dot_entries_and_special_files_silently) {
  make_mixed_directory(tree);
  std::vector<std::pair<std::string, int>> files = {
      {"A.TXT", 0}, {"LFILE", 0}, {"Z", 0}, {"_X", 0}, {"b.txt", 0}, {"\xC3\xA9", 0}};
  std::vector<std::pair<std::string, int>> directories = {
      {"A.TXT", 0}, {"DIR", 0x10}, {"LDIR", 0x10}, {"LFILE", 0},
      {"Z", 0},     {"_X", 0},     {"b.txt", 0},   {"\xC3\xA9", 0}};
  std::string message = fatal_message([&] {
    EXPECT_EQ(names_and_attributes(search(tree.root(), attr_hidden)), files);
    EXPECT_EQ(names_and_attributes(search(tree.root(), attr_directory)), directories);
    EXPECT_EQ(names_and_attributes(search(tree.root(), attr_hidden | attr_directory)), directories);
  });
  EXPECT_EQ(message, "");  // the long dot-file name is never looked at
}

TEST_F(posix_services, a_dot_entry_is_hidden_and_system) {
  tree.file(".profile", "p");
  // Only a mask with both bits reaches it, and then its name is refused.
  EXPECT_TRUE(search(tree.root(), attr_hidden | attr_directory).empty());
  EXPECT_TRUE(search(tree.root(), attr_system | attr_directory).empty());
  EXPECT_EQ(fatal_message([&] { search(tree.root(), attr_hidden | attr_system); }),
            "Name is not in 8.3 form: " + tree.root() + "/.profile\n");
}

TEST_F(posix_services, stamps_are_local_dos_time_clamped_to_the_dos_years) {
  time_zone zone("UTC");
  struct stamp_case {
    const char* name;
    time_t when;
    uint16_t date;
    uint16_t time;
  };
  const stamp_case cases[] = {
      {"ODD", utc(1995, 1, 15, 15, 31, 11), dos_date(1995, 1, 15), dos_time(15, 31, 10)},
      {"FIRST", utc(1980, 1, 1), dos_date(1980, 1, 1), 0},
      {"BEFORE", utc(1979, 12, 31, 23, 59, 59), dos_date(1980, 1, 1), 0},
      {"EPOCH", 0, dos_date(1980, 1, 1), 0},
      {"LAST", utc(2107, 12, 31, 23, 59, 59), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {"AFTER", utc(2108, 1, 1), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {"FAR", utc(2400, 6, 1), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
  };
  for (const stamp_case& c : cases) {
    tree.file(c.name, "");
    tree.mtime(c.name, c.when);
  }
  std::vector<found_entry> found = search(tree.root(), attr_hidden);
  ASSERT_EQ(found.size(), std::size(cases));
  for (const stamp_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = std::find_if(found.begin(), found.end(), [&](const found_entry& e) { return e.name == c.name; });
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->date, c.date);
    EXPECT_EQ(it->time, c.time);
  }
}

TEST_F(posix_services, each_run_converts_stamps_in_the_zone_it_runs_in) {
  tree.file("F", "");
  tree.mtime("F", utc(1995, 1, 15, 15, 31, 10));
  {
    time_zone zone("UTC");
    std::vector<found_entry> found = search(tree.root(), attr_hidden);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].time, dos_time(15, 31, 10));
  }
  {
    time_zone zone("EST5");
    std::vector<found_entry> found = search(tree.root(), attr_hidden);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].time, dos_time(10, 31, 10));
  }
}

// Only a file system with 64-bit times (tmpfs) holds times beyond what the
// calendar functions can convert.
TEST(posix_services_far_times, times_beyond_the_calendar_clamp_to_the_nearer_end) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  temp_tree tree("/dev/shm");
  time_zone zone("UTC");
  tree.file("FUTURE", "");
  tree.file("PAST", "");
  tree.mtime("FUTURE", 100000000000000000);
  tree.mtime("PAST", -100000000000000000);
  struct stat st {};
  ::stat(tree.path("FUTURE").c_str(), &st);
  if (st.st_mtime != 100000000000000000) GTEST_SKIP() << "this file system clamps times itself";
  std::vector<found_entry> found = search(tree.root(), attr_hidden);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "FUTURE");
  EXPECT_EQ(found[0].date, dos_date(2107, 12, 31));
  EXPECT_EQ(found[0].time, dos_time(23, 59, 58));
  EXPECT_EQ(found[1].name, "PAST");
  EXPECT_EQ(found[1].date, dos_date(1980, 1, 1));
  EXPECT_EQ(found[1].time, 0);
}

TEST_F(posix_services, sizes_up_to_four_gib_less_one_are_reported_and_four_gib_ends_the_run) {
  tree.file("SMALL", std::string(5000, 's'));
  tree.sparse("MAX", (off_t{1} << 32) - 1);
  tree.link("TOSMALL", "SMALL");
  tree.make_dir("D");
  std::vector<found_entry> found = search(tree.root(), attr_directory);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "D");
  EXPECT_EQ(found[0].size, 0u);
  EXPECT_EQ(found[1].name, "MAX");
  EXPECT_EQ(found[1].size, 0xFFFFFFFFu);
  EXPECT_EQ(found[2].size, 5000u);
  EXPECT_EQ(found[3].name, "TOSMALL");
  EXPECT_EQ(found[3].size, 5000u);

  tree.sparse("MAX", off_t{1} << 32);
  EXPECT_EQ(fatal_message([&] { search(tree.root(), attr_hidden); }),
            "File is 4 GiB or larger: " + tree.root() + "/MAX\n");
}

TEST_F(posix_services, a_selected_name_must_be_in_8_3_form) {
  const char* accepted[] = {"A", "ABCDEFGH", "A.B", "ABCDEFGH.XYZ", "~Y$'KOR$.3K&", "lower.c"};
  const char* refused[] = {"ABCDEFGHI", "A.BCDE", "A.B.C", "A.", "NINECHARS.TXT", "TWO WORDS.TXT"};
  for (const char* name : accepted) {
    SCOPED_TRACE(name);
    temp_tree one;
    one.file(name, "");
    std::vector<found_entry> found = search(one.root(), attr_hidden);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, name);
  }
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    temp_tree one;
    one.make_dir(name);  // directories are held to the same form
    EXPECT_EQ(fatal_message([&] { search(one.root(), attr_directory); }),
              "Name is not in 8.3 form: " + one.root() + "/" + name + "\n");
    // A search that does not select it passes it by.
    EXPECT_EQ(fatal_message([&] { EXPECT_TRUE(search(one.root(), attr_hidden).empty()); }), "");
  }
}

TEST_F(posix_services, names_equal_but_for_letter_case_end_the_run) {
  tree.file("readme.txt", "1");
  tree.file("README.TXT", "2");
  EXPECT_EQ(fatal_message([&] { search(tree.root(), attr_hidden); }),
            "Names differ only in letter case: " + tree.root() + "/README.TXT and " + tree.root() +
                "/readme.txt\n");

  temp_tree mixed;  // a file and a directory collide as well
  mixed.make_dir("docs");
  mixed.file("Docs", "");
  EXPECT_NE(fatal_message([&] { search(mixed.root(), attr_hidden); }), "");

  temp_tree special;  // an entry that no search selects takes no name
  special.fifo("pipe");
  special.file("PIPE", "");
  special.file(".PIPE", "");
  EXPECT_EQ(fatal_message([&] { EXPECT_EQ(search(special.root(), attr_directory).size(), 1u); }), "");
}

TEST_F(posix_services, a_directory_that_cannot_be_searched_is_told_apart_from_an_empty_one) {
  tree.make_dir("EMPTY");
  tree.file("FILE", "");
  search_record record;
  file_services& services = host();
  EXPECT_EQ(services.find_first((tree.path("EMPTY") + "/*.*").c_str(), attr_directory, record),
            dos_no_more_files);
  EXPECT_EQ(services.find_first((tree.path("MISSING") + "/*.*").c_str(), attr_directory, record),
            dos_path_not_found);
  EXPECT_EQ(services.find_first((tree.path("FILE") + "/*.*").c_str(), attr_directory, record),
            dos_path_not_found);
}

// A pattern without wildcards looks up the one entry it names, by the same
// rules as a listing, and reads nothing of the directory that holds it: the
// source directory's neighbours and its own name need not be 8.3 names.
TEST_F(posix_services, a_pattern_without_wildcards_names_one_entry) {
  time_zone zone("UTC");
  tree.make_dir("Long source name");
  tree.make_dir(".dotted");
  tree.file("Long source name/A.TXT", "aaa");
  tree.file("Another long name.txt", "");
  tree.mtime("Long source name", utc(1999, 12, 31, 23, 59, 59));
  tree.mtime(".dotted", utc(2001, 1, 1));
  struct row {
    std::string pattern;
    uint8_t mask;
    int result;
    std::string name;
    uint8_t attribute;
    uint16_t date;
    uint16_t time;
    uint32_t size;
  };
  const row rows[] = {
      {tree.path("Long source name/."), attr_directory, dos_ok, ".", attr_directory, dos_date(1999, 12, 31),
       dos_time(23, 59, 58), 0},
      {tree.path("Long source name"), attr_directory, dos_ok, "", attr_directory, dos_date(1999, 12, 31),
       dos_time(23, 59, 58), 0},
      {tree.path(".dotted/."), attr_directory, dos_ok, ".", attr_directory, dos_date(2001, 1, 1), 0, 0},
      {tree.path("Long source name/A.TXT"), attr_hidden, dos_ok, "A.TXT", 0, 0, 0, 3},
      {tree.path("Long source name/."), attr_hidden, dos_file_not_found, "", 0, 0, 0, 0},
      {tree.path("MISSING/."), attr_directory, dos_file_not_found, "", 0, 0, 0, 0},
  };
  file_services& services = host();
  EXPECT_EQ(fatal_message([&] {
              for (const row& r : rows) {
                SCOPED_TRACE(r.pattern);
                search_record record;
                ASSERT_EQ(services.find_first(r.pattern.c_str(), r.mask, record), r.result);
                if (r.result != dos_ok) continue;
                EXPECT_EQ(record.name, r.name);
                EXPECT_EQ(record.attribute, r.attribute);
                if (r.date != 0) {
                  EXPECT_EQ(record.date, r.date);
                  EXPECT_EQ(record.time, r.time);
                }
                EXPECT_EQ(record.size, r.size);
                EXPECT_EQ(services.find_next(record), dos_no_more_files);
              }
            }),
            "");
}

TEST_F(posix_services, an_unreadable_directory_is_access_denied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  tree.make_dir("LOCKED");
  tree.file("LOCKED/A.TXT", "");
  tree.make_dir("LISTONLY");
  tree.file("LISTONLY/A.TXT", "");
  tree.mode("LOCKED", 0);
  tree.mode("LISTONLY", 0444);  // names can be listed, not looked at
  search_record record;
  EXPECT_EQ(host().find_first((tree.path("LOCKED") + "/*.*").c_str(), attr_hidden, record), dos_access_denied);
  EXPECT_EQ(host().find_first((tree.path("LISTONLY") + "/*.*").c_str(), attr_hidden, record), dos_access_denied);
}

TEST_F(posix_services, the_image_is_left_out_at_its_own_path_and_refused_under_another_name) {
  tree.make_dir("SUB");
  tree.file("OUT.ISO", "old image");
  tree.file("SUB/OUT.ISO", "another file of that name");
  tree.file("KEEP", "");

  file_services& services = host_file_services();
  // Named by another path to the same place, the image is still itself.
  services.begin_run((tree.path("SUB") + "/../OUT.ISO").c_str());
  EXPECT_EQ(names_and_attributes(search(services, tree.root(), attr_directory)),
            (std::vector<std::pair<std::string, int>>{{"KEEP", 0}, {"SUB", 0x10}}));
  EXPECT_EQ(names_and_attributes(search(services, tree.path("SUB"), attr_hidden)),
            (std::vector<std::pair<std::string, int>>{{"OUT.ISO", 0}}));

  // A hard link of it in the tree is a source file that the image would overwrite.
  ASSERT_EQ(::link(tree.path("OUT.ISO").c_str(), tree.path("SUB/SAME.ISO").c_str()), 0);
  services.begin_run(tree.path("OUT.ISO").c_str());
  EXPECT_EQ(fatal_message([&] { search(services, tree.path("SUB"), attr_hidden); }),
            "Image file " + tree.path("OUT.ISO") + " is the same file as source file " + tree.path("SUB") +
                "/SAME.ISO\n");

  // The next run, with another image, sees it again.
  EXPECT_EQ(search(tree.root(), attr_hidden).size(), 2u);
}

TEST_F(posix_services, files_are_created_cut_to_length_and_read_raw) {
  file_services& services = host();
  std::string name = tree.path("IMAGE");
  tree.file("IMAGE", "a longer old content");
  mode_t mask = ::umask(022);
  dos_handle out = services.create_file(name.c_str());
  ::umask(mask);
  ASSERT_GE(out, 0);
  const uint8_t bytes[] = {'\r', '\n', 0, 0xFF, 'z'};
  EXPECT_EQ(services.write_handle(out, bytes, sizeof bytes), 5);
  EXPECT_EQ(services.close_handle(out), 0);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  dos_handle in = services.open_read(name.c_str());
  ASSERT_GE(in, 0);
  uint8_t buffer[16] = {};
  EXPECT_EQ(services.read_handle(in, buffer, sizeof buffer), 5);  // short only at the end
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), std::string(reinterpret_cast<const char*>(bytes), 5));
  EXPECT_EQ(services.read_handle(in, buffer, sizeof buffer), 0);
  EXPECT_LT(services.write_handle(in, bytes, 1), 1);  // opened for reading only
  EXPECT_EQ(services.close_handle(in), 0);
  EXPECT_NE(services.close_handle(in), 0);
  EXPECT_LT(services.open_read(tree.path("MISSING").c_str()), 0);
}

// The image "-" is a descriptor of the run's own: closing it leaves
// standard output open. Standard output closed is no image, and its number
// is held, so that no file the run opens takes it.
TEST_F(posix_services, the_image_on_standard_output_is_a_descriptor_of_its_own) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  tree.file("OUT", "");
  const int out = ::open(tree.path("OUT").c_str(), O_WRONLY);
  ::dup2(out, STDOUT_FILENO);
  ::close(out);
  file_services& services = host();
  const dos_handle image = services.open_standard_output();
  const uint8_t bytes[] = {'i', 's', 'o'};
  const int32_t put = image >= 0 ? services.write_handle(image, bytes, sizeof bytes) : -1;
  const int closed = image >= 0 ? services.close_handle(image) : -1;
  const bool still_open = ::fcntl(STDOUT_FILENO, F_GETFD) >= 0;

  ::close(STDOUT_FILENO);
  file_services& next_run = host();
  const dos_handle none = next_run.open_standard_output();
  const int opened = ::open(tree.path("OUT").c_str(), O_RDONLY);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  EXPECT_GE(image, 0);
  EXPECT_EQ(put, 3);
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(still_open) << "closing the image closed standard output";
  EXPECT_EQ(none, -1);
  EXPECT_NE(opened, STDOUT_FILENO) << "a file took the number of standard output";
  if (opened >= 0 && opened != STDOUT_FILENO) ::close(opened);
  uint8_t written[8] = {};
  const int in = ::open(tree.path("OUT").c_str(), O_RDONLY);
  EXPECT_EQ(::read(in, written, sizeof written), 3);
  ::close(in);
}

}  // namespace

namespace {

// A file that was empty when opened is not set to block, since it is most
// often never read; one that has grown by the time it is read is set to
// block first.
TEST_F(posix_services, a_file_empty_when_opened_is_read_blocking_after_all) {
  tree.file("GROWS", "");
  file_services& services = host();
  dos_handle in = services.open_read(tree.path("GROWS").c_str());
  ASSERT_GE(in, 0);
  tree.file("GROWS", "grown");
  uint8_t buffer[16] = {};
  EXPECT_EQ(services.read_handle(in, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "grown");
  EXPECT_EQ(::fcntl(in, F_GETFL) & O_NONBLOCK, 0) << "set to block before the read";
  EXPECT_EQ(services.close_handle(in), 0);
}

std::string read_all(file_services& services, const std::string& path) {
  dos_handle in = services.open_read(path.c_str());
  if (in < 0) return "<cannot open>";
  uint8_t buffer[64] = {};
  int32_t got = services.read_handle(in, buffer, sizeof buffer);
  services.close_handle(in);
  return got < 0 ? "<read error>" : std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got));
}

// Files are opened by their last name within a directory held open between
// opens: going back and forth between directories, and a directory replaced
// before the next run, must still give each path's own file.
TEST_F(posix_services, each_path_opens_its_own_file_whatever_was_opened_before) {
  tree.make_dir("ONE/SUB");
  tree.make_dir("TWO");
  tree.file("A", "root a");
  tree.file("ONE/A", "one a");
  tree.file("ONE/B", "one b");
  tree.file("ONE/SUB/A", "one sub a");
  tree.file("TWO/A", "two a");
  tree.link("LINK", "TWO");
  file_services& services = host();
  const std::pair<const char*, const char*> opens[] = {
      {"ONE/A", "one a"},         {"ONE/B", "one b"},     {"TWO/A", "two a"},
      {"ONE/A", "one a"},         {"ONE/SUB/A", "one sub a"}, {"A", "root a"},
      {"ONE/MISSING", "<cannot open>"}, {"ONE/B", "one b"}, {"LINK/A", "two a"},
      {"NONE/A", "<cannot open>"}, {"TWO/A", "two a"},
  };
  for (const auto& [relative, contents] : opens) EXPECT_EQ(read_all(services, tree.path(relative)), contents) << relative;

  // Between runs the directory is replaced by another of the same name.
  ASSERT_EQ(::rename(tree.path("TWO").c_str(), tree.path("OLD").c_str()), 0);
  tree.make_dir("TWO");
  tree.file("TWO/A", "new two a");
  file_services& next_run = host();
  EXPECT_EQ(read_all(next_run, tree.path("TWO/A")), "new two a");
}

// Opens of source files for reading, by the run or a worker.
std::atomic<int> source_opens{0};
int counting_source_opens(int directory, const char* path, int flags, mode_t mode) {
  if ((flags & (O_PATH | O_DIRECTORY | O_WRONLY)) == 0) ++source_opens;
  return host_posix_calls().openat(directory, path, flags, mode);
}
int one_processor(pid_t, size_t size, cpu_set_t* set) {
  CPU_ZERO_S(size, set);
  CPU_SET_S(0, size, set);
  return 0;
}

// A file that the scan found empty is read for nothing, so it is checked
// at its turn, by a worker or by the run, and never opened: its handle
// reads nothing, whatever the file holds now, and one that has gone or is
// no longer a regular file cannot be opened. One handle of this kind at a
// time holds no descriptor of its own; a second, while the first is open,
// is an open like any other.
TEST_F(posix_services, a_file_the_scan_found_empty_is_checked_at_its_turn_and_not_opened) {
  struct row {
    const char* name;
    bool opens;
  };
  const row rows[] = {{"STILL", true}, {"LINK", true}, {"GREW", true}, {"GONE", false},
                      {"PIPE", false}, {"DIR", false},  {"LAST", true}};
  for (bool workers : {true, false}) {
    SCOPED_TRACE(workers ? "with workers" : "on one processor");
    temp_tree dir;
    order_directory listed{dir.path(""), {}, {}};
    for (const row& r : rows) {
      dir.file(r.name, "");
      listed.files.push_back(r.name);
      listed.sizes.push_back(0);
    }
    // What changes between the scan and the writing pass.
    dir.file("GREW", "grown since");
    ASSERT_EQ(::unlink(dir.path("LINK").c_str()), 0);
    dir.link("LINK", "STILL");
    ASSERT_EQ(::unlink(dir.path("GONE").c_str()), 0);
    ASSERT_EQ(::unlink(dir.path("PIPE").c_str()), 0);
    dir.fifo("PIPE");
    ASSERT_EQ(::unlink(dir.path("DIR").c_str()), 0);
    dir.make_dir("DIR");

    host_file_services().end_run();
    const int before = open_descriptors();
    if (!workers) posix_calls.sched_getaffinity = one_processor;
    source_opens = 0;
    posix_calls.openat = counting_source_opens;
    file_services& services = host();
    services.end_scan({listed});
    dos_handle held = -1;  // the first, STILL, held open across the second
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const row& r = rows[i];
      dos_handle in = services.open_read(dir.path(r.name).c_str());
      EXPECT_EQ(in >= 0, r.opens) << r.name;
      if (in < 0) continue;
      uint8_t buffer[16] = {};
      EXPECT_EQ(services.read_handle(in, buffer, sizeof buffer), 0) << r.name << ": none of it is read";
      if (i == 0) {
        held = in;
        continue;
      }
      EXPECT_EQ(services.close_handle(in), 0) << r.name;
      if (i == 1) {
        EXPECT_NE(in, held);
        EXPECT_EQ(services.close_handle(held), 0);
      }
    }
    EXPECT_EQ(source_opens.load(), 1) << "only LINK, opened while STILL was held";
    services.end_run();
    posix_calls = host_posix_calls();
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
