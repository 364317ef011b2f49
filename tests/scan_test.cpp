// The source scan over the in-memory services: which entries become nodes,
// their names, flags and stamps, the stamp file, the naming and depth rules,
// the verbose trace, the directories that cannot be searched, and the
// release of every node when the scan ends in a fatal error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "platform/memory/memory_services.h"
#include "run/run_state.h"
#include "scan_tree.h"
#include "support/run_capture.h"
#include "tree/scan.h"
#include "tree/tree_node.h"

namespace {

// 15 January 1995, 15:31:10, and 2 February 2000, 02:02:02.
constexpr uint16_t date_1995 = (15 << 9) | (1 << 5) | 15;
constexpr uint16_t time_1995 = (15 << 11) | (31 << 5) | 5;
constexpr uint16_t date_2000 = (20 << 9) | (2 << 5) | 2;
constexpr uint16_t time_2000 = (2 << 11) | (2 << 5) | 1;

long allocation_list_length() {
  long n = 0;
  for (const tree_node* node = root.next_alloc; node != nullptr; node = node->next_alloc) ++n;
  return n;
}

std::vector<const tree_node*> children(const tree_node& directory) {
  std::vector<const tree_node*> list;
  for (const tree_node* c = directory.first_child; c != nullptr; c = c->next_sibling) list.push_back(c);
  return list;
}

std::string stored_name(const tree_node& node) {
  std::string text = node.name;
  if (node.ext[0] != '\0') text += std::string(".") + node.ext;
  return text;
}

std::vector<std::string> child_names(const tree_node& directory) {
  std::vector<std::string> names;
  for (const tree_node* c : children(directory)) names.push_back(stored_name(*c));
  return names;
}

const tree_node* child_named(const tree_node& directory, const std::string& name) {
  for (const tree_node* c : children(directory))
    if (stored_name(*c) == name) return c;
  return nullptr;
}

// What the error stream showed, and how long the allocation list was when
// fatal began to print: everything on it then is what free_all releases.
struct error_watch {
  std::string text;
  long nodes_listed = -1;
};

ssize_t note_error(void* cookie, const char* bytes, size_t size) {
  auto* watch = static_cast<error_watch*>(cookie);
  if (watch->nodes_listed < 0) watch->nodes_listed = allocation_list_length();
  watch->text.append(bytes, size);
  return static_cast<ssize_t>(size);
}

class source_scan : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    use_file_services(&disk);
    disk.add_directory("src");
  }
  void TearDown() override {
    free_all();
    reset_root();
    use_file_services(nullptr);
  }

  // Scans the source as the driver does; the nodes stay for inspection.
  void scan(const char* source = "src") {
    free_all();
    reset_root();
    std::strcpy(path_buffer, source);
    prepare_source_path();
    errors = {};
    cookie_io_functions_t functions{nullptr, note_error, nullptr, nullptr};
    std::FILE* err = fopencookie(&errors, "w", functions);
    std::FILE* out = std::tmpfile();
    console_out = out;
    console_err = err;
    ended = false;
    try {
      scan_directory(root);
    } catch (const fatal_exit&) {
      ended = true;
    }
    console_out = stdout;
    console_err = stderr;
    std::fclose(err);
    trace = stream_text(out);
    std::fclose(out);
  }

  memory_file_services disk;
  bool ended = false;
  std::string trace;
  error_watch errors;
};

TEST_F(source_scan, the_selection_follows_the_attributes) {
  enum outcome { file_plain, file_hidden, directory, left_out };
  struct row {
    const char* name;
    uint8_t attribute;
    outcome result;
  };
  const row rows[] = {
      {"ORDINARY.TXT", 0x00, file_plain},  {"READONLY.TXT", 0x01, file_plain},
      {"ARCHIVE.TXT", 0x20, file_plain},   {"RO_ARC.TXT", 0x21, file_plain},
      {"HIDDEN.TXT", 0x02, file_hidden},   {"HIDRO.TXT", 0x23, file_hidden},
      {"SYSTEM.SYS", 0x04, left_out},      {"HIDSYS.SYS", 0x06, left_out},
      {"VOLUME", 0x08, left_out},          {"LABEL.X", 0x28, left_out},
      {"DIR", 0x10, directory},            {"RODIR", 0x11, directory},
      {"ARCDIR", 0x30, directory},         {"HIDDIR", 0x12, left_out},
      {"SYSDIR", 0x14, left_out},          {"HSDIR", 0x16, left_out},
      {".", 0x10, left_out},               {"..", 0x10, left_out},
  };
  for (const row& r : rows) {
    std::string path = std::string("src/") + r.name;
    if ((r.attribute & attr_directory) != 0 && r.name[0] != '.') {
      disk.add_directory(path, r.attribute);
      disk.add_file(path + "/INSIDE.TXT", "x");  // taken or left out with its directory
    } else if ((r.attribute & attr_volume_label) != 0 || r.name[0] == '.') {
      disk.add_bare_entry(path, r.attribute);
    } else {
      disk.add_file(path, "data", r.attribute);
    }
  }
  scan();
  ASSERT_FALSE(ended) << errors.text;

  long expected_nodes = 0;
  std::vector<std::string> expected_dirs;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const tree_node* node = child_named(root, r.name);
    if (r.result == left_out) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parent, &root);
    ++expected_nodes;
    if (r.result == directory) {
      EXPECT_EQ(node->flags, flag_directory);
      EXPECT_EQ(node->level, 2);
      EXPECT_EQ(child_names(*node), std::vector<std::string>{"INSIDE.TXT"});
      ++expected_nodes;
      expected_dirs.push_back(r.name);
    } else {
      EXPECT_EQ(node->flags, r.result == file_hidden ? flag_hidden : 0);
      EXPECT_EQ(node->size, 4u);
    }
  }
  EXPECT_EQ(allocation_list_length(), expected_nodes);
  // The child list in name order; the directory list in reverse order of creation.
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"ARCDIR", "ARCHIVE.TXT", "DIR", "HIDDEN.TXT",
                                                         "HIDRO.TXT", "ORDINARY.TXT", "READONLY.TXT",
                                                         "RODIR", "RO_ARC.TXT"}));
  std::vector<std::string> dir_list;
  for (const tree_node* d = root.next_dir; d != nullptr; d = d->next_dir) dir_list.insert(dir_list.begin(), d->name);
  EXPECT_EQ(dir_list, expected_dirs);
  EXPECT_TRUE(trace.empty());  // not verbose
}

TEST_F(source_scan, the_stamp_file_dates_its_directory_and_never_enters_the_volume) {
  struct row {
    const char* what;
    uint8_t attribute;
    bool used;
  };
  const row rows[] = {{"plain", 0x00, true},
                      {"hidden", 0x02, true},
                      {"read-only archive", 0x21, true},
                      {"system", 0x04, false},
                      {"hidden system", 0x06, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_file_services one;
    use_file_services(&one);
    one.add_directory("src");
    one.add_file(std::string("src/") + stamp_file_name, "", r.attribute, date_1995, time_1995);
    one.add_file("src/A.TXT", "a", 0, date_2000, time_2000);
    scan();
    ASSERT_FALSE(ended) << errors.text;  // its punctuation needs no -m
    EXPECT_EQ(child_names(root), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(root.stamp.year, r.used ? 1995 : 0);
    EXPECT_EQ(root.stamp.month, r.used ? 1 : 0);
    EXPECT_EQ(root.stamp.day, r.used ? 15 : 0);
    EXPECT_EQ(root.stamp.hour, r.used ? 15 : 0);
    EXPECT_EQ(root.stamp.minute, r.used ? 31 : 0);
    EXPECT_EQ(root.stamp.second, r.used ? 10 : 0);
    use_file_services(&disk);
  }
}

// The root's date in the image: the source directory's own entry, unless a
// stamp file inside says otherwise; a drive's root has none and gives seven
// zero bytes, which ISO 9660 reads as "not specified".
TEST(source_date, the_root_record_carries_the_source_directorys_own_date) {
  struct row {
    const char* what;
    bool dated;  // false: the source is a drive's root
    bool stamp_file;
    std::vector<uint8_t> bytes;
  };
  const row rows[] = {
      {"dated directory", true, false, {100, 2, 2, 2, 2, 2, 0}},
      {"dated directory with a stamp file", true, true, {95, 1, 15, 15, 31, 10, 0}},
      {"drive's root", false, false, {0, 0, 0, 0, 0, 0, 0}},
      {"drive's root with a stamp file", false, true, {95, 1, 15, 15, 31, 10, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memory_file_services disk;
    disk.add_directory("src", attr_directory, r.dated ? date_2000 : 0, r.dated ? time_2000 : 0);
    disk.add_file("src/A.TXT", "a", 0, date_1995, time_1995);
    if (r.stamp_file) disk.add_file(std::string("src/") + stamp_file_name, "", 0, date_1995, time_1995);
    run_result result = run_tool({"-q", "src", "LABEL", "IMG.ISO"}, &disk);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& image = disk.written["IMG.ISO"];
    image_bytes::record own = image_bytes::root_record(image);
    EXPECT_EQ(std::vector<uint8_t>(own.date, own.date + 7), r.bytes);
    std::vector<image_bytes::record> records = image_bytes::directory(image, own.extent, own.size);
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 2; ++i)  // '.' and '..'
      EXPECT_EQ(std::vector<uint8_t>(records[i].date, records[i].date + 7), r.bytes);
  }
}

TEST_F(source_scan, a_subdirectory_takes_its_stamp_from_the_stamp_file_inside) {
  disk.add_directory("src/DATED", attr_directory, date_2000, time_2000);
  disk.add_file(std::string("src/DATED/") + stamp_file_name, "", attr_hidden, date_1995, time_1995);
  disk.add_file("src/DATED/A.TXT", "a", 0, date_2000, time_2000);
  disk.add_directory("src/ONLY", attr_directory, date_2000, time_2000);
  disk.add_file(std::string("src/ONLY/") + stamp_file_name, "", 0, date_1995, time_1995);
  // The stamp file's name in any letter case is the stamp file's name.
  disk.add_directory("src/LOWER", attr_directory, date_2000, time_2000);
  disk.add_file("src/LOWER/~y$'kor$.3k&", "", 0, date_1995, time_1995);
  disk.add_file("src/LOWER/B.TXT", "b", 0, date_2000, time_2000);
  disk.add_directory("src/MIXED", attr_directory, date_2000, time_2000);
  disk.add_file("src/MIXED/~Y$'kOr$.3K&", "", 0, date_1995, time_1995);
  scan();
  ASSERT_FALSE(ended) << errors.text;

  const tree_node* dated = child_named(root, "DATED");
  const tree_node* only = child_named(root, "ONLY");
  const tree_node* lower = child_named(root, "LOWER");
  const tree_node* mixed = child_named(root, "MIXED");
  ASSERT_TRUE(dated && only && lower && mixed);
  EXPECT_EQ(dated->stamp.year, 1995);
  EXPECT_EQ(dated->stamp.second, 10);
  EXPECT_EQ(child_names(*dated), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(child_named(*dated, "A.TXT")->stamp.year, 2000);
  EXPECT_EQ(only->stamp.year, 1995);
  EXPECT_EQ(only->first_child, nullptr);
  EXPECT_EQ(lower->stamp.year, 1995);
  EXPECT_EQ(lower->stamp.second, 10);
  EXPECT_EQ(child_names(*lower), std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(mixed->stamp.year, 1995);
  EXPECT_EQ(mixed->first_child, nullptr);
  EXPECT_EQ(root.stamp.year, 0);  // no stamp file in the source directory
  EXPECT_EQ(root.stamp.month, 0);
}

TEST_F(source_scan, an_empty_source_directory_gives_an_empty_tree) {
  scan();
  EXPECT_FALSE(ended);
  EXPECT_EQ(root.first_child, nullptr);
  EXPECT_EQ(root.next_dir, nullptr);
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(root.stamp.year, 0);
}

TEST(scan_names, check_name_char_upper_cases_a_to_z_and_refuses_what_is_not_plain) {
  // -m lets every byte through but ';', which would end the identifier
  // before its version, and the control bytes.
  reset_root();
  for (int punctuation : {0, 1}) {
    accept_punctuation = static_cast<uint16_t>(punctuation);
    for (int c = 0; c < 256; ++c) {
      SCOPED_TRACE(testing::Message() << "byte " << c << " -m " << punctuation);
      auto byte = static_cast<unsigned char>(c);
      bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      bool never = c < 0x20 || c == 0x7F || c == ';';
      auto upper = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      unsigned char result = 0;
      std::string message = fatal_message([&] { result = check_name_char(byte, "ENTRY.TXT"); });
      if (plain || (punctuation && !never)) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(result, upper);
      } else {
        EXPECT_EQ(message, "Punctuation mark in ENTRY.TXT\n");
      }
    }
  }
  accept_punctuation = 0;
}

TEST_F(source_scan, names_are_upper_cased_and_the_found_name_is_kept) {
  disk.add_file("src/readme.txt", "r");
  disk.add_file("src/MiXeD.c", "m");
  disk.add_file("src/noext", "n");
  disk.add_directory("src/docs");
  disk.add_file("src/docs/a_b.txt", "a");
  scan();
  ASSERT_FALSE(ended) << errors.text;
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"DOCS", "MIXED.C", "NOEXT", "README.TXT"}));
  const tree_node* readme = child_named(root, "README.TXT");
  ASSERT_NE(readme, nullptr);
  EXPECT_STREQ(readme->name, "README");
  EXPECT_STREQ(readme->ext, "TXT");
  EXPECT_STREQ(readme->found_name, "readme.txt");
  EXPECT_STREQ(child_named(root, "NOEXT")->ext, "");
  const tree_node* docs = child_named(root, "DOCS");
  EXPECT_STREQ(docs->found_name, "docs");
  EXPECT_STREQ(docs->ext, "");
  EXPECT_EQ(child_names(*docs), std::vector<std::string>{"A_B.TXT"});
}

TEST_F(source_scan, punctuation_and_directory_extensions) {
  struct row {
    const char* name;
    bool is_directory;
    uint16_t punctuation;
    const char* message;  // "" when taken
    const char* name_part;
    const char* ext_part;
  };
  const row rows[] = {
      {"A-B.TXT", false, 0, "Punctuation mark in A-B.TXT\n", "", ""},
      {"A-B.TXT", false, 1, "", "A-B", "TXT"},
      {"ab.t-t", false, 0, "Punctuation mark in ab.t-t\n", "", ""},
      {"a b.$$$", false, 1, "", "A B", "$$$"},
      {"\xE9T\xC9.\x81", false, 1, "", "\xE9T\xC9", "\x81"},
      {"\xE9T\xC9", false, 0, "Punctuation mark in \xE9T\xC9\n", "", ""},
      {"OLD.DIR", true, 0, "Directory with extension OLD.DIR\n", "", ""},
      {"OLD.DIR", true, 1, "Directory with extension OLD.DIR\n", "", ""},
      {"old.dir", true, 0, "Directory with extension old.dir\n", "", ""},
      // The characters are checked before the extension is refused.
      {"OLD.D-R", true, 0, "Punctuation mark in OLD.D-R\n", "", ""},
      {"OLD.D-R", true, 1, "Directory with extension OLD.D-R\n", "", ""},
      {"NEW-DIR", true, 0, "Punctuation mark in NEW-DIR\n", "", ""},
      {"NEW-DIR", true, 1, "", "NEW-DIR", ""},
      // Even -m keeps out ';' and the control bytes, which the message shows escaped.
      {"A;1", false, 1, "Punctuation mark in A;1\n", "", ""},
      {"A.;", false, 1, "Punctuation mark in A.;\n", "", ""},
      {"A\x1b[2J.TXT", false, 1, "Punctuation mark in A\\x1b[2J.TXT\n", "", ""},
      {"A\x1b[2J.TXT", false, 0, "Punctuation mark in A\\x1b[2J.TXT\n", "", ""},
      {"DIR\x7f", true, 1, "Punctuation mark in DIR\\x7f\n", "", ""},
      {"\x01", true, 1, "Punctuation mark in \\x01\n", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << " -m " << r.punctuation);
    memory_file_services one;
    use_file_services(&one);
    one.add_directory("src");
    std::string path = std::string("src/") + r.name;
    if (r.is_directory)
      one.add_directory(path);
    else
      one.add_file(path, "x");
    reset_settings();
    accept_punctuation = r.punctuation;
    scan();
    EXPECT_EQ(errors.text, r.message);
    EXPECT_EQ(ended, r.message[0] != '\0');
    if (ended) {
      EXPECT_EQ(root.next_alloc, nullptr);
      EXPECT_EQ(errors.nodes_listed, 1);  // the node being filled in is released too
    } else {
      ASSERT_NE(root.first_child, nullptr);
      EXPECT_STREQ(root.first_child->name, r.name_part);
      EXPECT_STREQ(root.first_child->ext, r.ext_part);
    }
    use_file_services(&disk);
  }
}

TEST_F(source_scan, the_verbose_trace_prints_a_bad_name_before_its_error) {
  disk.add_file("src/A-B.TXT", "x");
  verbosity = 2;
  scan();
  EXPECT_TRUE(ended);
  EXPECT_EQ(trace, "1: file src/A-B.TXT\n");
  EXPECT_EQ(errors.text, "Punctuation mark in A-B.TXT\n");
}

// src/L2/L3/.../L8 with a file in each; L8 is the deepest level allowed.
void make_chain(memory_file_services& disk, std::string& deepest) {
  deepest = "src";
  for (int level = 2; level <= 8; ++level) {
    deepest += "/L" + std::to_string(level);
    disk.add_directory(deepest);
    disk.add_file(deepest + "/F.TXT", "f");
  }
}

TEST_F(source_scan, level_8_is_taken_with_its_files) {
  std::string deepest;
  make_chain(disk, deepest);
  verbosity = 2;
  scan();
  ASSERT_FALSE(ended) << errors.text;
  const tree_node* node = &root;
  for (int level = 2; level <= 8; ++level) {
    node = child_named(*node, "L" + std::to_string(level));
    ASSERT_NE(node, nullptr) << level;
    EXPECT_EQ(node->level, level);
  }
  EXPECT_EQ(child_names(*node), std::vector<std::string>{"F.TXT"});
  std::string tail = "8: directory src/L2/L3/L4/L5/L6/L7/L8/\n8: file src/L2/L3/L4/L5/L6/L7/L8/F.TXT\n";
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
}

TEST_F(source_scan, level_9_is_refused_after_its_trace_line) {
  std::string deepest;
  make_chain(disk, deepest);
  disk.add_directory(deepest + "/L9");  // empty, still too deep
  for (int level_of_detail : {1, 2}) {
    SCOPED_TRACE(level_of_detail);
    verbosity = static_cast<int16_t>(level_of_detail);
    scan();
    EXPECT_TRUE(ended);
    EXPECT_EQ(errors.text, "Directory is nested too deep\n");
    EXPECT_EQ(errors.nodes_listed, 14);  // seven directories and their files; no node for L9
    EXPECT_EQ(root.next_alloc, nullptr);
    if (level_of_detail == 2) {
      std::string tail =
          "8: file src/L2/L3/L4/L5/L6/L7/L8/F.TXT\n"
          "9: directory src/L2/L3/L4/L5/L6/L7/L8/L9/\n";
      ASSERT_GE(trace.size(), tail.size());
      EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(trace, "");
    }
  }
}

TEST_F(source_scan, the_trace_of_the_example_source) {
  memory_file_services cd;
  use_file_services(&cd);
  cd.add_directory("/data/cd");
  cd.add_file("/data/cd/README.TXT", "r");
  cd.add_directory("/data/cd/DOCS");
  cd.add_file("/data/cd/DOCS/A.TXT", "a");
  verbosity = 2;
  scan("/data/cd");
  ASSERT_FALSE(ended) << errors.text;
  EXPECT_EQ(trace,
            "1: file /data/cd/README.TXT\n"
            "2: directory /data/cd/DOCS/\n"
            "2: file /data/cd/DOCS/A.TXT\n");
  use_file_services(&disk);
}

TEST_F(source_scan, the_trace_lists_files_first_then_each_subtree_in_the_order_found) {
  // Added out of name order: the trace follows the search, the lists the names.
  disk.add_directory("src/beta");
  disk.add_file("src/beta/Z.TXT", "z");
  disk.add_directory("src/beta/INNER");
  disk.add_file("src/beta/INNER/DEEP.TXT", "d");
  disk.add_file("src/beta/B.TXT", "b");
  disk.add_file("src/ZULU.TXT", "z");
  disk.add_file("src/" + std::string(stamp_file_name), "", 0, date_1995, time_1995);
  disk.add_file("src/SYSTEM.SYS", "s", attr_system);
  disk.add_directory("src/ALPHA");
  disk.add_directory("src/HIDDEN", attr_directory | attr_hidden);
  disk.add_file("src/HIDDEN/NO.TXT", "n");
  disk.add_file("src/Alpha.c", "a", attr_hidden);
  verbosity = 2;
  scan();
  ASSERT_FALSE(ended) << errors.text;
  EXPECT_EQ(trace,
            "1: file src/ZULU.TXT\n"
            "1: file src/Alpha.c\n"
            "2: directory src/beta/\n"
            "2: file src/beta/Z.TXT\n"
            "2: file src/beta/B.TXT\n"
            "3: directory src/beta/INNER/\n"
            "3: file src/beta/INNER/DEEP.TXT\n"
            "2: directory src/ALPHA/\n");
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"ALPHA", "ALPHA.C", "BETA", "ZULU.TXT"}));
  const tree_node* beta = child_named(root, "BETA");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(child_names(*beta), (std::vector<std::string>{"B.TXT", "INNER", "Z.TXT"}));
  std::vector<std::string> dir_list;
  for (const tree_node* d = root.next_dir; d != nullptr; d = d->next_dir) dir_list.push_back(d->name);
  EXPECT_EQ(dir_list, (std::vector<std::string>{"ALPHA", "INNER", "BETA"}));
  EXPECT_EQ(root.stamp.year, 1995);
}

TEST_F(source_scan, every_node_is_released_when_the_scan_ends_in_the_middle) {
  // Eight nodes in the order made: A, B, Z, DIR1, C, DIR2, D, then BAD-E.
  disk.add_file("src/A.TXT", "a");
  disk.add_file("src/B.TXT", "b");
  disk.add_directory("src/DIR1");
  disk.add_file("src/DIR1/C.TXT", "c");
  disk.add_directory("src/DIR1/DIR2");
  disk.add_file("src/DIR1/DIR2/D.TXT", "d");
  disk.add_file("src/DIR1/DIR2/BAD-E.TXT", "e");
  disk.add_file("src/Z.TXT", "z");
  for (long fail_at = 0; fail_at < 8; ++fail_at) {
    SCOPED_TRACE(fail_at);
    allocation_watch watch(fail_at);
    scan();
    EXPECT_TRUE(ended);
    EXPECT_EQ(errors.text, "Insufficient memory\n");
    EXPECT_EQ(watch.allocations(), fail_at + 1);
    EXPECT_EQ(errors.nodes_listed, fail_at);  // every node obtained was on the list
    EXPECT_EQ(root.next_alloc, nullptr);
  }
  allocation_watch watch;
  scan();
  EXPECT_EQ(errors.text, "Punctuation mark in BAD-E.TXT\n");
  EXPECT_EQ(watch.allocations(), 8);
  EXPECT_EQ(errors.nodes_listed, 8);
  EXPECT_EQ(root.next_alloc, nullptr);
}

TEST_F(source_scan, a_directory_that_cannot_be_searched_ends_the_run_naming_it) {
  struct row {
    const char* source;
    const char* directory;  // where the search fails, "" for none
    int error;
    const char* message;
  };
  const row rows[] = {
      {"nosuch", "", 0, "Source directory nosuch/ does not exist or is not a directory\n"},
      {"src", "src", dos_path_not_found, "Source directory src/ does not exist or is not a directory\n"},
      {"src", "src", dos_access_denied, "Can't read directory src/\n"},
      {"src", "src/SUB", dos_access_denied, "Can't read directory src/SUB/\n"},
      {"src", "src/SUB", dos_path_not_found, "Can't read directory src/SUB/\n"},
      {"src", "src/SUB/DEEP", dos_access_denied, "Can't read directory src/SUB/DEEP/\n"},
      // Nothing there is no fault: the directory is empty.
      {"src", "src/SUB", dos_no_more_files, ""},
      {"src", "src/SUB", dos_file_not_found, ""},
      {"src", "src", dos_no_more_files, ""},
  };
  disk.add_file("src/A.TXT", "a");
  disk.add_directory("src/SUB");
  disk.add_directory("src/SUB/DEEP");
  disk.add_file("src/SUB/DEEP/B.TXT", "b");
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.directory << " " << r.error);
    disk.search_error.clear();
    if (r.directory[0] != '\0') disk.search_error[r.directory] = r.error;
    scan(r.source);
    EXPECT_EQ(errors.text, r.message);
    EXPECT_EQ(ended, r.message[0] != '\0');
    EXPECT_EQ(root.next_alloc == nullptr, ended || std::string(r.directory) == "src");
  }
  disk.search_error.clear();
}

TEST(scan_runs, a_source_that_cannot_be_scanned_creates_no_image) {
  struct row {
    const char* source;
    const char* failing;
    const char* message;
  };
  const row rows[] = {
      {"gone", "", "Source directory gone/ does not exist or is not a directory\n"},
      {"src", "src/SUB", "Can't read directory src/SUB/\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.source);
    memory_file_services disk;
    disk.add_directory("src");
    disk.add_directory("src/SUB");
    if (r.failing[0] != '\0') disk.search_error[r.failing] = dos_access_denied;
    run_result result = run_tool({r.source, "LABEL", "out.iso"}, &disk);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, r.message);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(disk.written.empty());
  }
  // An empty directory is still made into a volume.
  memory_file_services empty;
  empty.add_directory("src");
  empty.add_directory("src/SUB");
  run_result result = run_tool({"-q", "src", "LABEL", "out.iso"}, &empty);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(empty.written.count("out.iso"), 1u);
}

}  // namespace
