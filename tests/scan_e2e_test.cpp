// Whole runs on real directory trees made under a temporary directory: the
// layout the example trees must give, what the host rules leave out or
// refuse, the image rewritten inside its own tree, and the sample tree read
// back by other ISO 9660 readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scan_tree.h"
#include "support/image_bytes.h"
#include "support/report_example.h"
#include "support/run_capture.h"
#include "tree/scan.h"

namespace {

namespace fs = std::filesystem;
using image_bytes::record;

std::string slurp(const std::string& path) {
  try {
    return read_file_bytes(path);
  } catch (const std::runtime_error&) {
    return {};
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ids(const std::vector<record>& records) {
  std::vector<std::string> names;
  for (const record& r : records) names.push_back(r.id);
  return names;
}

const record* find_id(const std::vector<record>& records, const std::string& id) {
  for (const record& r : records)
    if (r.id == id) return &r;
  return nullptr;
}

uint32_t pvd32(const std::string& image, std::size_t offset) { return image_bytes::le32(image, 16 * 2048 + offset); }

// One path table record as the type L (little) or type M table holds it.
std::string path_record(const std::string& id, uint32_t extent, uint16_t parent, bool little) {
  std::string r;
  r += static_cast<char>(id.size());
  r += '\0';
  for (int i = 0; i < 4; ++i)
    r += static_cast<char>(little ? (extent >> (8 * i)) & 0xFF : (extent >> (8 * (3 - i))) & 0xFF);
  r += static_cast<char>(little ? parent & 0xFF : parent >> 8);
  r += static_cast<char>(little ? parent >> 8 : parent & 0xFF);
  r += id;
  if (id.size() % 2 == 1) r += '\0';
  return r;
}

std::vector<uint8_t> date_of(const record& r) { return {r.date, r.date + 7}; }

class scan_e2e : public ::testing::Test {
 protected:
  temp_tree tree;
  std::string image() const { return tree.path("out.iso"); }
  run_result run(std::vector<std::string> arguments) { return run_tool(arguments, nullptr); }
};

TEST_F(scan_e2e, the_example_tree_gives_the_sectors_path_tables_records_and_report) {
  time_zone zone("UTC");
  std::string readme(5000, '\0');
  for (std::size_t i = 0; i < readme.size(); ++i) readme[i] = static_cast<char>('A' + i % 26);
  tree.make_dir("src/DOCS");
  tree.make_dir("src/SRC/SUB");
  tree.file("src/DOCS/README.TXT", readme);
  tree.file("src/SRC/MAIN.C", "");
  tree.mtime("src/DOCS/README.TXT", utc(1995, 1, 15, 15, 31, 11));
  tree.mtime("src/SRC/MAIN.C", utc(1980, 1, 1));
  tree.mtime("src/DOCS", utc(2000, 2, 2, 2, 2, 2));
  tree.mtime("src/SRC", utc(2107, 12, 31, 23, 59, 59));
  tree.mtime("src/SRC/SUB", utc(1999, 12, 31, 23, 59, 58));
  tree.mtime("src", utc(2003, 4, 5, 6, 7, 9));  // seconds rounded down to even

  run_result result = run({tree.path("src"), "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "        5,000 bytes in 2 files\n"
            "        1,144 unused bytes at ends of files\n"
            "        8,192 bytes in 4 directories\n"
            "       40,960 other bytes\n"
            "-------------\n"
            "       55,296 total bytes\n"
            "=============\n"
            "CD-ROM image made successfully\n");

  std::string iso = slurp(image());
  ASSERT_EQ(iso.size(), 27u * 2048);
  EXPECT_TRUE(check_image_bytes(iso).ok());
  EXPECT_EQ(pvd32(iso, 80), 27u);   // volume space size
  EXPECT_EQ(pvd32(iso, 132), 46u);  // path table size
  EXPECT_EQ(pvd32(iso, 140), 18u);  // type L table
  EXPECT_EQ(image_bytes::be32(iso, 16 * 2048 + 148), 19u);  // type M table
  for (bool little : {true, false}) {
    std::string table = path_record(std::string(1, '\0'), 20, 1, little) + path_record("DOCS", 21, 1, little) +
                        path_record("SRC", 25, 1, little) + path_record("SUB", 26, 3, little);
    ASSERT_EQ(table.size(), 46u);
    EXPECT_EQ(iso.substr(little ? 18 * 2048 : 19 * 2048, 46), table) << (little ? "type L" : "type M");
  }

  // Without a stamp file the root is dated as the source directory itself,
  // in the descriptor's root record and in its own '.' and '..'.
  const std::vector<uint8_t> source_date = {103, 4, 5, 6, 7, 8, 0};
  record root = image_bytes::root_record(iso);
  EXPECT_EQ(root.extent, 20u);
  EXPECT_EQ(root.size, 2048u);
  EXPECT_EQ(date_of(root), source_date);
  std::vector<record> top = image_bytes::directory(iso, 20, 2048);
  ASSERT_EQ(ids(top), (std::vector<std::string>{std::string(1, '\0'), "\1", "DOCS", "SRC"}));
  EXPECT_EQ(date_of(top[0]), source_date);
  EXPECT_EQ(date_of(top[1]), source_date);
  EXPECT_EQ(top[2].length, 38);
  EXPECT_EQ(top[2].extent, 21u);
  EXPECT_EQ(top[2].flags, 2);
  EXPECT_EQ(date_of(top[2]), (std::vector<uint8_t>{100, 2, 2, 2, 2, 2, 0}));
  EXPECT_EQ(top[3].length, 36);
  EXPECT_EQ(top[3].extent, 25u);
  EXPECT_EQ(date_of(top[3]), (std::vector<uint8_t>{207, 12, 31, 23, 59, 58, 0}));

  std::vector<record> docs = image_bytes::directory(iso, 21, 2048);
  ASSERT_EQ(ids(docs), (std::vector<std::string>{std::string(1, '\0'), "\1", "README.TXT;1"}));
  EXPECT_EQ(docs[2].length, 46);
  EXPECT_EQ(docs[2].extent, 22u);
  EXPECT_EQ(docs[2].size, 5000u);
  EXPECT_EQ(docs[2].flags, 0);
  EXPECT_EQ(date_of(docs[2]), (std::vector<uint8_t>{95, 1, 15, 15, 31, 10, 0}));
  EXPECT_EQ(iso.substr(22 * 2048, 5000), readme);
  EXPECT_EQ(iso.substr(22 * 2048 + 5000, 3 * 2048 - 5000), std::string(3 * 2048 - 5000, '\0'));

  std::vector<record> src = image_bytes::directory(iso, 25, 2048);
  ASSERT_EQ(ids(src), (std::vector<std::string>{std::string(1, '\0'), "\1", "MAIN.C;1", "SUB"}));
  EXPECT_EQ(src[2].length, 42);
  EXPECT_EQ(src[2].extent, 26u);
  EXPECT_EQ(src[2].size, 0u);
  EXPECT_EQ(date_of(src[2]), (std::vector<uint8_t>{80, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(src[3].length, 36);
  EXPECT_EQ(src[3].extent, 26u);
  std::vector<record> sub = image_bytes::directory(iso, 26, 2048);
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].extent, 26u);
  EXPECT_EQ(sub[1].extent, 25u);
  EXPECT_EQ(date_of(sub[0]), (std::vector<uint8_t>{99, 12, 31, 23, 59, 58, 0}));
  EXPECT_EQ(date_of(image_bytes::directory(iso, 21, 2048)[1]), source_date);  // DOCS's '..'
}

TEST_F(scan_e2e, the_report_example_of_twelve_files_in_three_directories) {
  // 1,234,567 bytes in 608 sectors: five 1-byte files, one of 3 sectors
  // less 382 bytes, six of exactly 100 sectors.
  tree.make_dir("src/A");
  tree.make_dir("src/B");
  const char* small[] = {"S1", "S2", "S3", "A/S4", "B/S5"};
  for (const char* name : small) tree.file(std::string("src/") + name, "x");
  tree.file("src/A/PART", std::string(3 * 2048 - 382, 'p'));
  const char* full[] = {"F1", "F2", "A/F3", "A/F4", "B/F5", "B/F6"};
  for (const char* name : full) tree.file(std::string("src/") + name, std::string(100 * 2048, 'f'));

  run_result result = run({tree.path("src"), "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(worked_example_report) + "CD-ROM image made successfully\n");
  EXPECT_EQ(slurp(image()).size(), 631u * 2048);
}

TEST_F(scan_e2e, a_tree_without_subdirectories_has_one_path_table_record) {
  tree.make_dir("src");
  tree.file("src/ONLY.TXT", "only");
  run_result result = run({"-q", tree.path("src"), "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  std::string iso = slurp(image());
  EXPECT_EQ(pvd32(iso, 132), 10u);
  EXPECT_EQ(pvd32(iso, 140), 18u);
  EXPECT_EQ(image_bytes::be32(iso, 16 * 2048 + 148), 19u);
  EXPECT_EQ(image_bytes::root_record(iso).extent, 20u);
  EXPECT_EQ(iso.substr(18 * 2048, 10), path_record(std::string(1, '\0'), 20, 1, true));
  EXPECT_EQ(iso.substr(21 * 2048, 4), "only");
}

TEST_F(scan_e2e, the_verbose_trace_names_the_host_paths_as_found) {
  tree.make_dir("cd/DOCS");
  tree.file("cd/README.TXT", "r");
  tree.file("cd/DOCS/A.TXT", "a");
  std::string cd = tree.path("cd");
  run_result result = run({"-v", cd, "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string trace = "1: file " + cd + "/README.TXT\n2: directory " + cd + "/DOCS/\n2: file " + cd +
                      "/DOCS/A.TXT\n";
  EXPECT_EQ(result.out.substr(0, trace.size()), trace);

  // A source given with its separator is not given a second one.
  result = run({"-v", cd + "/", "LABEL", image()});
  EXPECT_EQ(result.out.substr(0, trace.size()), trace);
}

TEST_F(scan_e2e, dot_entries_special_files_and_the_stamp_file_stay_out_of_the_volume) {
  time_zone zone("UTC");
  tree.make_dir("src/DIR/.cache");
  tree.file("src/A.TXT", "a");
  tree.file("src/DIR/B.TXT", "b");
  tree.file("src/.gitignore", "*.o");
  tree.file("src/DIR/.cache/C.TXT", "c");
  tree.make_dir("src/.git/objects");
  tree.file("src/.git/HEAD", "ref");
  tree.fifo("src/PIPE");
  tree.link("src/GONE", "nowhere");
  tree.link("src/DIR/LINKED.TXT", "../A.TXT");
  tree.file(std::string("src/") + stamp_file_name, "");
  tree.mtime(std::string("src/") + stamp_file_name, utc(1995, 1, 15, 15, 31, 10));

  run_result result = run({"-v", tree.path("src"), "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find(".git"), std::string::npos);
  EXPECT_EQ(result.out.find("PIPE"), std::string::npos);
  EXPECT_EQ(result.out.find("KOR"), std::string::npos);
  std::string iso = slurp(image());
  std::vector<record> top = image_bytes::directory(iso, image_bytes::root_record(iso).extent, 2048);
  EXPECT_EQ(ids(top), (std::vector<std::string>{std::string(1, '\0'), "\1", "A.TXT;1", "DIR"}));
  EXPECT_EQ(date_of(top[0]), (std::vector<uint8_t>{95, 1, 15, 15, 31, 10, 0}));
  const record* dir = find_id(top, "DIR");
  ASSERT_NE(dir, nullptr);
  std::vector<record> inner = image_bytes::directory(iso, dir->extent, dir->size);
  ASSERT_EQ(ids(inner), (std::vector<std::string>{std::string(1, '\0'), "\1", "B.TXT;1", "LINKED.TXT;1"}));
  EXPECT_EQ(iso.substr(std::size_t{inner[3].extent} * 2048, inner[3].size), "a");  // the link is followed
}

// However the source is written, the root is dated as the source directory.
TEST_F(scan_e2e, the_root_is_dated_as_the_source_directory_in_every_form_of_its_path) {
  time_zone zone("UTC");
  tree.make_dir("src/SUB");
  tree.file("src/A.TXT", "a");
  tree.mtime("src", utc(2024, 2, 29, 23, 59, 59));
  const std::vector<uint8_t> source_date = {124, 2, 29, 23, 59, 58, 0};
  for (const std::string& source : {tree.path("src"), tree.path("src/"), tree.path("src/."), tree.path("src/SUB/..")}) {
    SCOPED_TRACE(source);
    run_result result = run({"-q", source, "LABEL", image()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string iso = slurp(image());
    EXPECT_EQ(date_of(image_bytes::root_record(iso)), source_date);
    std::vector<record> top = image_bytes::directory(iso, image_bytes::root_record(iso).extent, 2048);
    ASSERT_GE(top.size(), 2u);
    EXPECT_EQ(date_of(top[0]), source_date);
    EXPECT_EQ(date_of(top[1]), source_date);
  }
}

// The stamp file's name in any letter case dates the directory that holds
// it, the source directory too, and never enters the image; -m or not.
TEST_F(scan_e2e, the_stamp_file_in_any_letter_case_dates_its_directory) {
  time_zone zone("UTC");
  tree.make_dir("src/SUB");
  tree.make_dir("src/PLAIN");
  tree.file("src/A.TXT", "a");
  tree.file("src/~y$'kor$.3k&", "");
  tree.file("src/SUB/~Y$'Kor$.3k&", "");
  tree.mtime("src/~y$'kor$.3k&", utc(1995, 1, 15, 15, 31, 10));
  tree.mtime("src/SUB/~Y$'Kor$.3k&", utc(2001, 2, 3, 4, 5, 6));
  tree.mtime("src/SUB", utc(2010, 1, 1));
  tree.mtime("src/PLAIN", utc(2011, 1, 1));
  tree.mtime("src", utc(2012, 1, 1));
  for (const char* option : {"-q", "-m"}) {
    SCOPED_TRACE(option);
    run_result result = run({"-q", option, tree.path("src"), "LABEL", image()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string iso = slurp(image());
    EXPECT_EQ(date_of(image_bytes::root_record(iso)), (std::vector<uint8_t>{95, 1, 15, 15, 31, 10, 0}));
    std::vector<record> top = image_bytes::directory(iso, image_bytes::root_record(iso).extent, 2048);
    ASSERT_EQ(ids(top), (std::vector<std::string>{std::string(1, '\0'), "\1", "A.TXT;1", "PLAIN", "SUB"}));
    EXPECT_EQ(date_of(top[0]), (std::vector<uint8_t>{95, 1, 15, 15, 31, 10, 0}));
    EXPECT_EQ(date_of(top[3]), (std::vector<uint8_t>{111, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(date_of(top[4]), (std::vector<uint8_t>{101, 2, 3, 4, 5, 6, 0}));
    std::vector<record> sub = image_bytes::directory(iso, top[4].extent, top[4].size);
    ASSERT_EQ(sub.size(), 2u);  // the stamp file itself stays out
    EXPECT_EQ(date_of(sub[0]), (std::vector<uint8_t>{101, 2, 3, 4, 5, 6, 0}));
  }
}

TEST_F(scan_e2e, a_symbolic_link_loop_ends_too_deep) {
  tree.make_dir("src/SUB");
  tree.file("src/SUB/A.TXT", "a");
  tree.link("src/SUB/LOOP", "..");
  run_result result = run({"-v", tree.path("src"), "LABEL", image()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Directory is nested too deep\n");
  EXPECT_NE(result.out.find("9: directory " + tree.path("src") + "/SUB/LOOP/SUB/LOOP/SUB/LOOP/SUB/LOOP/\n"),
            std::string::npos);
  EXPECT_FALSE(exists(image()));
}

TEST_F(scan_e2e, names_and_sizes_the_volume_cannot_hold_end_the_run_before_the_image) {
  struct row {
    const char* what;
    void (*make)(const temp_tree&);
    const char* message;  // after the source path
  };
  const row rows[] = {
      {"long name", [](const temp_tree& t) { t.file("src/DOCS/LONGNAME.HTML", ""); },
       "Name is not in 8.3 form: %s/DOCS/LONGNAME.HTML\n"},
      {"two dots", [](const temp_tree& t) { t.file("src/A.TAR.GZ", ""); }, "Name is not in 8.3 form: %s/A.TAR.GZ\n"},
      {"long directory", [](const temp_tree& t) { t.make_dir("src/DOCS/NINELETTER"); },
       "Name is not in 8.3 form: %s/DOCS/NINELETTER\n"},
      {"case twins",
       [](const temp_tree& t) {
         t.file("src/DOCS/Read.Me", "");
         t.file("src/DOCS/READ.ME", "");
       },
       "Names differ only in letter case: %s/DOCS/READ.ME and %s/DOCS/Read.Me\n"},
      {"four GiB", [](const temp_tree& t) { t.sparse("src/DOCS/HUGE.BIN", off_t{1} << 32); },
       "File is 4 GiB or larger: %s/DOCS/HUGE.BIN\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_tree one;
    one.make_dir("src/DOCS");
    one.file("src/A.TXT", "a");
    r.make(one);
    std::string src = one.path("src");
    std::string expected = r.message;
    for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, src);
    std::string out = one.path("out.iso");
    run_result result = run({src, "LABEL", out});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected);
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(scan_e2e, the_image_is_rewritten_in_place_inside_its_own_tree) {
  tree.make_dir("src/SUB");
  tree.file("src/A.TXT", "a");
  tree.file("src/SUB/B.TXT", "b");
  std::string in_place = tree.path("src/SUB/OUT.ISO");
  tree.file("src/SUB/OUT.ISO", std::string(100000, 'o'));  // an older image

  run_result first = run({"-q", tree.path("src"), "LABEL", in_place});
  ASSERT_EQ(first.status, 0) << first.err;
  std::string iso = slurp(in_place);
  EXPECT_EQ(iso.size(), std::size_t{pvd32(iso, 80)} * 2048);
  std::vector<record> top = image_bytes::directory(iso, image_bytes::root_record(iso).extent, 2048);
  const record* sub = find_id(top, "SUB");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(ids(image_bytes::directory(iso, sub->extent, sub->size)),
            (std::vector<std::string>{std::string(1, '\0'), "\1", "B.TXT;1"}));

  run_result second = run({"-q", tree.path("src"), "LABEL", in_place});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(slurp(in_place), iso);
}

TEST_F(scan_e2e, lower_case_host_names_are_opened_in_the_writing_pass) {
  tree.make_dir("src/docs");
  tree.file("src/readme.txt", "lower-case file");
  tree.file("src/docs/Guide.Txt", "mixed-case file");
  run_result result = run({"-v", tree.path("src"), "LABEL", image()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Writing " + tree.path("src") + "/docs/Guide.Txt\n"), std::string::npos);
  std::string iso = slurp(image());
  std::vector<record> top = image_bytes::directory(iso, image_bytes::root_record(iso).extent, 2048);
  ASSERT_EQ(ids(top), (std::vector<std::string>{std::string(1, '\0'), "\1", "DOCS", "README.TXT;1"}));
  EXPECT_EQ(iso.substr(std::size_t{top[3].extent} * 2048, top[3].size), "lower-case file");
  std::vector<record> docs = image_bytes::directory(iso, top[2].extent, top[2].size);
  ASSERT_EQ(ids(docs), (std::vector<std::string>{std::string(1, '\0'), "\1", "GUIDE.TXT;1"}));
  EXPECT_EQ(iso.substr(std::size_t{docs[2].extent} * 2048, docs[2].size), "mixed-case file");
}

TEST_F(scan_e2e, a_source_that_is_no_directory_ends_the_run_before_the_image) {
  tree.file("plain", "not a directory");
  for (const std::string& source : {tree.path("missing"), tree.path("plain"), tree.path("missing/deeper/")}) {
    SCOPED_TRACE(source);
    std::string shown = source.back() == '/' ? source : source + "/";
    run_result result = run({source, "LABEL", image()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Source directory " + shown + " does not exist or is not a directory\n");
    EXPECT_FALSE(exists(image()));
  }
  tree.make_dir("empty");  // an empty directory is still a volume
  EXPECT_EQ(run({"-q", tree.path("empty"), "LABEL", image()}).status, 0);
}

// Runs the binary with a shell command line; stdout and stderr to files.
run_result run_command(const temp_tree& tree, const std::string& command) {
  std::string out = tree.path("cmd.out"), err = tree.path("cmd.err");
  int status = std::system((command + " >" + out + " 2>" + err).c_str());
  run_result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

bool have_command(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Making the same image twice: what varies from run to run is the times of
// the files and directories and the time zone they are read in. Pinned as the
// README shows, two copies of one tree made at different times give the same
// image, byte for byte.
TEST_F(scan_e2e, two_copies_made_at_different_times_give_one_image_once_pinned) {
  tree.make_dir("orig/DOCS/DEEP");
  tree.file("orig/README.TXT", "read me\n");
  tree.file("orig/DOCS/GUIDE.TXT", std::string(5000, 'g'));
  tree.file("orig/DOCS/DEEP/EMPTY", "");
  const std::string orig = tree.path("orig"), first = tree.path("first"), second = tree.path("second");
  auto image_of = [&](const std::string& source, const char* zone) {
    std::string image = tree.path("made.iso");
    run_result made = run_command(tree, std::string("TZ=") + zone + " " TORVEX_BINARY " -q " + source + " CD " + image);
    EXPECT_EQ(made.status, 0) << made.err;
    std::string bytes = slurp(image);
    ::unlink(image.c_str());
    return bytes;
  };
  // The second copy is made a day after the first.
  ASSERT_EQ(run_command(tree, "cp -r " + orig + " " + first).status, 0);
  ASSERT_EQ(run_command(tree, "cp -r " + orig + " " + second + " && find " + second +
                                  " -exec touch -d @$(( $(date +%s) + 86400 )) {} +")
                .status,
            0);
  std::string unpinned = image_of(first, "UTC");
  ASSERT_FALSE(unpinned.empty());
  EXPECT_NE(unpinned, image_of(second, "UTC"));

  ASSERT_EQ(run_command(tree, "find " + first + " " + second + " -exec touch -d @946684800 {} +").status, 0);
  std::string pinned = image_of(first, "UTC");
  ASSERT_FALSE(pinned.empty());
  EXPECT_TRUE(pinned == image_of(second, "UTC")) << "the pinned copies give different images";
  EXPECT_NE(pinned, unpinned);
  // The time zone is the other thing that varies.
  EXPECT_NE(pinned, image_of(first, "UTC-9"));
  EXPECT_TRUE(pinned == image_of(first, "UTC")) << "one tree gives different images in one zone";
}

TEST_F(scan_e2e, an_unreadable_subdirectory_ends_the_run_naming_it) {
  // Root reads every directory; the check then runs the binary as nobody.
  bool as_root = ::geteuid() == 0;
  if (as_root && !have_command("setpriv")) GTEST_SKIP() << "running as root without setpriv";
  ::chmod(tree.root().c_str(), 0755);
  struct row {
    const char* what;
    mode_t mode;
  };
  // Listing without search permission, for whoever runs the binary: the
  // owner when not root, nobody (the "other" bits) when root.
  const mode_t listing_only = as_root ? 0744 : 0644;
  const row rows[] = {{"no permission at all", 0}, {"listing only", listing_only}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tree.make_dir("src/OPEN");
    tree.make_dir("src/SHUT");
    tree.file("src/SHUT/A.TXT", "a");
    tree.mode("src/SHUT", r.mode);
    std::string src = tree.path("src");
    run_result result;
    if (as_root)
      result = run_command(tree, "setpriv --reuid=65534 --regid=65534 --clear-groups " TORVEX_BINARY " " + src +
                                     " LABEL " + image());
    else
      result = run({src, "LABEL", image()});
    if (as_root && result.status != 1 && result.err.find("setpriv") != std::string::npos)
      GTEST_SKIP() << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Can't read directory " + src + "/SHUT/\n");
    EXPECT_FALSE(exists(image()));
    tree.mode("src/SHUT", 0755);
  }
}

// The relative paths below a directory, directories with a trailing '/',
// and the contents of each file.
std::map<std::string, std::string> tree_contents(const fs::path& top) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
    std::string relative = fs::relative(e.path(), top).string();
    if (e.is_directory())
      contents[relative + "/"] = "";
    else
      contents[relative] = slurp(e.path().string());
  }
  return contents;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST_F(scan_e2e, the_sample_tree_reads_back_identically_with_other_readers) {
  fs::path repo = fs::path(__FILE__).parent_path().parent_path();
  ASSERT_TRUE(fs::is_directory(repo / "examples"));
  std::map<std::string, std::string> source = tree_contents(repo / "examples");
  std::set<std::string> source_paths;
  for (const auto& [path, data] : source) source_paths.insert(path.back() == '/' ? path.substr(0, path.size() - 1) : path);

  std::string demo = tree.path("demo.iso");
  run_result made = run_command(tree, "cd '" + repo.string() + "' && " TORVEX_BINARY " examples LABEL " + demo);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(check_image_bytes(slurp(demo)).ok());
  int readers = 0;

  if (have_command("xorriso")) {
    ++readers;
    run_result found = run_command(tree, "xorriso -indev " + demo + " -find /");
    ASSERT_EQ(found.status, 0) << found.err;
    std::set<std::string> paths;
    for (std::string line : lines_of(found.out)) {
      if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') line = line.substr(1, line.size() - 2);
      if (line != "/") paths.insert(line.substr(1));
    }
    EXPECT_EQ(paths, source_paths) << "xorriso listing";
    tree.make_dir("by-xorriso");
    run_result extracted =
        run_command(tree, "xorriso -osirrox on -indev " + demo + " -extract / " + tree.path("by-xorriso"));
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(tree_contents(tree.path("by-xorriso")), source) << "xorriso extraction";
  }

  if (have_command("bsdtar")) {
    ++readers;
    run_result listed = run_command(tree, "bsdtar tf " + demo);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> paths;
    for (std::string line : lines_of(listed.out)) {
      if (!line.empty() && line.back() == '/') line.pop_back();
      if (line != ".") paths.insert(line);
    }
    EXPECT_EQ(paths, source_paths) << "bsdtar listing";
    tree.make_dir("by-bsdtar");
    run_result extracted = run_command(tree, "bsdtar xf " + demo + " -C " + tree.path("by-bsdtar"));
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(tree_contents(tree.path("by-bsdtar")), source) << "bsdtar extraction";
  }

  if (have_command("isoinfo")) {
    ++readers;
    run_result listed = run_command(tree, "isoinfo -f -i " + demo);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, std::string> extracted;
    std::set<std::string> paths;
    for (const std::string& line : lines_of(listed.out)) {
      std::string path = line.substr(1);
      std::size_t version = path.rfind(";1");
      bool is_file = version != std::string::npos && version + 2 == path.size();
      std::string plain = is_file ? path.substr(0, version) : path;
      paths.insert(plain);
      if (!is_file) {
        extracted[plain + "/"] = "";
        continue;
      }
      run_result data = run_command(tree, "isoinfo -i " + demo + " -x '" + line + "'");
      ASSERT_EQ(data.status, 0) << data.err;
      extracted[plain] = data.out;
    }
    EXPECT_EQ(paths, source_paths) << "isoinfo listing";
    EXPECT_EQ(extracted, source) << "isoinfo extraction";
  }
  if (readers == 0) GTEST_SKIP() << "no ISO 9660 reader installed";
}

}  // namespace
