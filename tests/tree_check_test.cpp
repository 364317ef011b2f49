// torvex-check DIRECTORY in this process, over in-memory trees: every
// refusal of the tree in the order torvex's run meets them, the first one
// exactly as torvex itself reports it on the same tree, what torvex leaves
// out without a word, and torvex's own summary for a tree it would make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/memory/memory_services.h"
#include "support/output_lines.h"
#include "support/run_capture.h"

namespace {

std::vector<std::string> note_lines(const run_result& r) {
  std::vector<std::string> notes;
  for (const std::string& line : lines_of(r.out))
    if (line.rfind("note: ", 0) == 0) notes.push_back(line);
  return notes;
}

// "src/A-B.TXT: Punctuation mark in A-B.TXT" says what torvex says: the
// message after the path.
std::string message_of(const std::string& refusal, const std::string& path) {
  return refusal.substr(path.size() + 2);
}

// src holds A.TXT; each row adds what it tests.
struct tree_case {
  const char* what;
  std::function<void(memory_file_services&)> make;
  std::vector<std::string> options;       // given to both programs
  std::vector<std::string> refusals;      // in order; the first is torvex's
  std::string first_path;                 // the path of the first refusal
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.what; }

class tree_check : public testing::TestWithParam<tree_case> {};

TEST_P(tree_check, lists_every_refusal_in_order_and_the_first_as_torvex_reports_it) {
  const tree_case& c = GetParam();
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/A.TXT", "a");
  c.make(disk);

  std::vector<std::string> check_arguments = c.options;
  check_arguments.push_back("src");
  run_result check = run_check_tool(check_arguments, &disk);
  std::vector<std::string> torvex_arguments = c.options;
  torvex_arguments.insert(torvex_arguments.end(), {"-q", "src", "LABEL", "IMG.ISO"});
  run_result torvex = run_tool(torvex_arguments, &disk);

  EXPECT_EQ(problem_lines(check.out), c.refusals) << check.out << check.err;
  ASSERT_FALSE(c.refusals.empty());
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(lines_of(check.out).back(),
            "src: " + std::to_string(c.refusals.size()) + (c.refusals.size() == 1 ? " problem" : " problems") +
                ": torvex would not make the image");
  EXPECT_EQ(torvex.status, 1);
  ASSERT_FALSE(lines_of(torvex.err).empty());
  EXPECT_EQ(lines_of(torvex.err).front(), message_of(c.refusals.front(), c.first_path));
}

void chain(memory_file_services& disk, const std::string& top, int depth) {
  std::string path = top;
  for (int level = 1; level <= depth; ++level) {
    path += "/D" + std::to_string(level);
    disk.add_directory(path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    trees, tree_check,
    testing::Values(
        tree_case{"punctuation_in_a_file_name_once_for_all_its_marks",
                  [](memory_file_services& d) { d.add_file("src/A-B-C.TXT", "x"); },
                  {},
                  {"src/A-B-C.TXT: Punctuation mark in A-B-C.TXT"},
                  "src/A-B-C.TXT"},
        tree_case{"a_directory_with_an_extension_and_what_it_holds",
                  [](memory_file_services& d) {
                    d.add_directory("src/OLD.DIR");
                    d.add_file("src/OLD.DIR/X~1.TXT", "x");
                  },
                  {},
                  {"src/OLD.DIR: Directory with extension OLD.DIR", "src/OLD.DIR/X~1.TXT: Punctuation mark in X~1.TXT"},
                  "src/OLD.DIR"},
        tree_case{"punctuation_before_the_extension_of_a_directory",
                  [](memory_file_services& d) { d.add_directory("src/A-B.DIR"); },
                  {},
                  {"src/A-B.DIR: Punctuation mark in A-B.DIR", "src/A-B.DIR: Directory with extension A-B.DIR"},
                  "src/A-B.DIR"},
        tree_case{"files_before_subdirectories_and_each_subtree_before_the_next",
                  [](memory_file_services& d) {
                    d.add_directory("src/DOCS");
                    d.add_file("src/DOCS/$1.TXT", "1");
                    d.add_file("src/Z+.TXT", "z");
                    d.add_directory("src/ZED");
                    d.add_file("src/ZED/$2.TXT", "2");
                  },
                  {},
                  {"src/Z+.TXT: Punctuation mark in Z+.TXT", "src/DOCS/$1.TXT: Punctuation mark in $1.TXT",
                   "src/ZED/$2.TXT: Punctuation mark in $2.TXT"},
                  "src/Z+.TXT"},
        tree_case{"a_directory_too_deep_and_the_next_entry_after_it",
                  [](memory_file_services& d) {
                    chain(d, "src", 8);
                    d.add_directory("src/D1/D2/D3/D4/D5/D6/D7/DEEP");
                    d.add_file("src/D1/D2/D3/D4/D5/D6/D7/D8/NEVER-SN", "f");
                    d.add_directory("src/LATER");
                    d.add_file("src/LATER/#.TXT", "#");
                  },
                  {},
                  {"src/D1/D2/D3/D4/D5/D6/D7/D8: Directory is nested too deep",
                   "src/D1/D2/D3/D4/D5/D6/D7/DEEP: Directory is nested too deep",
                   "src/LATER/#.TXT: Punctuation mark in #.TXT"},
                  "src/D1/D2/D3/D4/D5/D6/D7/D8"},
        tree_case{"a_directory_that_cannot_be_searched_and_the_one_after_it",
                  [](memory_file_services& d) {
                    d.add_directory("src/LOCKED");
                    d.search_error["src/LOCKED"] = dos_access_denied;
                    d.add_directory("src/OPEN");
                    d.add_file("src/OPEN/A=B", "=");
                  },
                  {},
                  {"src/LOCKED: Can't read directory src/LOCKED/", "src/OPEN/A=B: Punctuation mark in A=B"},
                  "src/LOCKED"},
        tree_case{"a_ceiling_the_volume_exceeds_after_every_other_refusal",
                  [](memory_file_services& d) {
                    d.add_sparse_file("src/BIG.DAT", 2 * 1024 * 1024);
                    d.add_file("src/A&B", "&");
                  },
                  {"-s", "1"},
                  {"src/A&B: Punctuation mark in A&B", "src: Size limit exceeded"},
                  "src/A&B"},
        tree_case{"more_directories_than_the_path_tables_number",
                  [](memory_file_services& d) {
                    for (int i = 0; i < 65535; ++i) d.add_directory("src/D" + std::to_string(i));
                  },
                  {},
                  {"src: Too many directories: the path tables can number at most 65535"},
                  "src"},
        // The line break some messages end with is not part of the message;
        // that of a name is, shown as every control byte is.
        tree_case{"a_name_that_ends_in_a_line_break",
                  [](memory_file_services& d) { d.add_file("src/AB\n", "n"); },
                  {"-m"},
                  {"src/AB\\x0a: Punctuation mark in AB\\x0a"},
                  "src/AB\\x0a"},
        tree_case{"m_lets_punctuation_through_but_never_a_semicolon",
                  [](memory_file_services& d) {
                    d.add_file("src/A-B.TXT", "-");
                    d.add_file("src/A;B.TXT", ";");
                  },
                  {"-m"},
                  {"src/A;B.TXT: Punctuation mark in A;B.TXT"},
                  "src/A;B.TXT"}),
    [](const testing::TestParamInfo<tree_case>& param_info) { return std::string(param_info.param.what); });

// What torvex takes and DOS cannot open by its name: a device's name,
// whatever its extension; with -m the bytes DOS does not take in a name, the
// space among them, and names DOS reads as one, its spaces at the end being
// none of a name to DOS. Listed after torvex's refusals, which already cover
// what torvex refuses (a name's bytes without -m, letter-case twins).
struct dos_case {
  const char* what;
  std::function<void(memory_file_services&)> make;
  std::vector<std::string> options;
  std::vector<std::string> problems;
  bool torvex_makes;  // the image, with the same options
};

void PrintTo(const dos_case& c, std::ostream* os) { *os << c.what; }

class tree_check_dos : public testing::TestWithParam<dos_case> {};

TEST_P(tree_check_dos, names_what_dos_cannot_open_by_its_name) {
  const dos_case& c = GetParam();
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/A.TXT", "a");
  c.make(disk);
  std::vector<std::string> arguments = c.options;
  arguments.push_back("src");
  run_result check = run_check_tool(arguments, &disk);
  std::vector<std::string> made_with = c.options;
  made_with.insert(made_with.end(), {"-q", "src", "LABEL", "IMG.ISO"});
  run_result torvex = run_tool(made_with, &disk);

  std::vector<std::string> listed;  // torvex's report aside
  for (const std::string& line : lines_of(check.out))
    if (line.rfind("src/", 0) == 0) listed.push_back(line);
  EXPECT_EQ(listed, c.problems) << check.out;
  EXPECT_EQ(check.status, c.problems.empty() ? 0 : 1);
  EXPECT_EQ(torvex.status, c.torvex_makes ? 0 : 1) << torvex.err;
  const std::string count =
      "src: " + std::to_string(c.problems.size()) + (c.problems.size() == 1 ? " problem" : " problems");
  EXPECT_EQ(lines_of(check.out).back(),
            c.problems.empty() ? "src: no problems: torvex would make the image"
            : c.torvex_makes   ? count + ": torvex would make the image, but DOS could not open every entry by its name"
                               : count + ": torvex would not make the image");
  // torvex's own report comes whenever torvex would make the image.
  EXPECT_EQ(check.out.find("total bytes") != std::string::npos, c.torvex_makes) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    trees, tree_check_dos,
    testing::Values(
        dos_case{"device_names_whatever_the_extension",
                 [](memory_file_services& d) {
                   for (const char* name : {"src/CON", "src/NUL.TXT", "src/AUX.C", "src/PRN.DOC", "src/COM1",
                                            "src/COM10", "src/LPT9.BAT", "src/LPT0"})
                     d.add_file(name, "x");
                   d.add_directory("src/COM3");
                 },
                 {},
                 {"src/AUX.C: AUX is the name of a DOS device, which DOS opens in place of the file",
                  "src/COM1: COM1 is the name of a DOS device, which DOS opens in place of the file",
                  "src/COM3: COM3 is the name of a DOS device, which DOS opens in place of the directory",
                  "src/CON: CON is the name of a DOS device, which DOS opens in place of the file",
                  "src/LPT9.BAT: LPT9 is the name of a DOS device, which DOS opens in place of the file",
                  "src/NUL.TXT: NUL is the name of a DOS device, which DOS opens in place of the file",
                  "src/PRN.DOC: PRN is the name of a DOS device, which DOS opens in place of the file"},
                 true},
        dos_case{"clock_dollar_only_with_m_since_torvex_refuses_the_dollar_without",
                 [](memory_file_services& d) { d.add_file("src/CLOCK$", "c"); },
                 {"-m"},
                 {"src/CLOCK$: CLOCK$ is the name of a DOS device, which DOS opens in place of the file"},
                 true},
        dos_case{"with_m_bytes_dos_does_not_take",
                 [](memory_file_services& d) {
                   for (const char* name : {"src/A*B", "src/A?.[1]", "src/A+B=C,D", "src/MY FILE"})
                     d.add_file(name, "x");
                   d.add_directory("src/<|>");
                 },
                 {"-m"},
                 {"src/<|>: name holds '<', '>' and '|', which DOS does not take in a name",
                  "src/A*B: name holds '*', which DOS does not take in a name",
                  "src/A+B=C,D: name holds '+', ',' and '=', which DOS does not take in a name",
                  "src/A?.[1]: name holds '?', '[' and ']', which DOS does not take in a name",
                  "src/MY FILE: name holds a space, which DOS cannot name"},
                 true},
        dos_case{"with_m_names_dos_reads_as_one",
                 [](memory_file_services& d) {
                   d.add_file("src/AB", "1");
                   d.add_file("src/AB ", "2");
                   d.add_file("src/X.TXT", "3");
                   d.add_file("src/X.ZIP", "4");
                   d.add_file("src/X .TXT", "5");
                   d.add_directory("src/G");
                   d.add_directory("src/G ");
                 },
                 {"-m"},
                 {"src/AB : name holds a space, which DOS cannot name",
                  "src/AB : DOS reads it as src/AB, another entry's name; one of the two cannot be opened",
                  "src/G : name holds a space, which DOS cannot name",
                  "src/G : DOS reads it as src/G, another entry's name; one of the two cannot be opened",
                  "src/X .TXT: name holds a space, which DOS cannot name",
                  "src/X .TXT: DOS reads it as src/X.TXT, another entry's name; one of the two cannot be opened"},
                 true},
        dos_case{"without_m_torvex_refuses_them_and_dos_is_not_told_twice",
                 [](memory_file_services& d) {
                   d.add_file("src/AB ", "1");
                   d.add_file("src/A*B", "2");
                   d.add_file("src/CLOCK$", "3");
                 },
                 {},
                 {"src/AB : Punctuation mark in AB ", "src/A*B: Punctuation mark in A*B",
                  "src/CLOCK$: Punctuation mark in CLOCK$"},
                 false},
        dos_case{"torvex_s_refusals_first_then_what_dos_cannot_open",
                 [](memory_file_services& d) {
                   d.add_file("src/CON.TXT", "1");
                   d.add_file("src/A-B", "2");
                 },
                 {},
                 {"src/A-B: Punctuation mark in A-B",
                  "src/CON.TXT: CON is the name of a DOS device, which DOS opens in place of the file"},
                 false},
        dos_case{"with_m_what_dos_takes_is_no_problem",
                 [](memory_file_services& d) {
                   for (const char* name : {"src/A-B.TXT", "src/{X}~1.$&!", "src/CAF\xe9", "src/CONSOLE", "src/'@^`#%"})
                     d.add_file(name, "x");
                 },
                 {"-m"},
                 {},
                 true}),
    [](const testing::TestParamInfo<dos_case>& param_info) { return std::string(param_info.param.what); });

TEST(tree_check_refusals, several_problems_in_several_directories_all_at_once) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/READ-ME", "r");
  disk.add_directory("src/DOCS");
  disk.add_file("src/DOCS/GOOD.TXT", "g");
  disk.add_file("src/DOCS/BAD!.TXT", "b");
  disk.add_directory("src/DOCS/OLD.DIR");
  disk.add_directory("src/DOCS/OLD.DIR/SUB");
  disk.add_file("src/DOCS/OLD.DIR/SUB/%.C", "%");
  disk.add_directory("src/SRC");
  disk.add_directory("src/SRC/LIB");
  disk.search_error["src/SRC/LIB"] = dos_path_not_found;
  disk.add_file("src/SRC/MAIN.C", "m");
  disk.add_file("src/SRC/X@Y.H", "@");

  run_result check = run_check_tool({"src"}, &disk);
  EXPECT_EQ(problem_lines(check.out), (std::vector<std::string>{
                                      "src/READ-ME: Punctuation mark in READ-ME",
                                      "src/DOCS/BAD!.TXT: Punctuation mark in BAD!.TXT",
                                      "src/DOCS/OLD.DIR: Directory with extension OLD.DIR",
                                      "src/DOCS/OLD.DIR/SUB/%.C: Punctuation mark in %.C",
                                      "src/SRC/X@Y.H: Punctuation mark in X@Y.H",
                                      "src/SRC/LIB: Can't read directory src/SRC/LIB/",
                                  }))
      << check.out;
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lines_of(check.out).back(), "src: 6 problems: torvex would not make the image");

  // Each one put right in turn, torvex names the next, until it makes the image.
  run_result torvex = run_tool({"-q", "src", "LABEL", "IMG.ISO"}, &disk);
  EXPECT_EQ(torvex.err, "Punctuation mark in READ-ME\n");
}

TEST(tree_check_refusals, a_tree_without_its_source_directory_cannot_be_read_at_all) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.search_error["src"] = dos_access_denied;
  // With or without an option to say a tree is meant: a lone operand that
  // is no file is a tree.
  for (const char* source : {"src/", "src"}) {
    run_result locked = run_check_tool({source}, &disk);
    EXPECT_EQ(locked.status, 2);
    EXPECT_EQ(locked.out, "");
    EXPECT_EQ(locked.err, "Can't read directory src/\n");
  }
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-m", "none"}, {"none"}}) {
    run_result missing = run_check_tool(arguments, &disk);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Source directory none/ does not exist or is not a directory\n");
  }
}

// torvex refuses the command line itself, before it reads anything: the
// check says so as torvex does, and torvex would not make the image.
TEST(tree_check_refusals, a_source_argument_torvex_refuses_is_refused_as_torvex_refuses_it) {
  memory_file_services disk;
  const std::string too_long(4099, 'd');
  for (const std::string& source : {too_long, std::string()}) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-s", "5"}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(source);
      run_result check = run_check_tool(arguments, &disk);
      run_result torvex = run_tool({"-q", source, "LABEL", "IMG.ISO"}, &disk);
      EXPECT_EQ(torvex.err, source.empty() ? "Missing source directory\n"
                                           : "Source directory name is too long: 4099 characters, at most 4095\n");
      EXPECT_EQ(check.err, torvex.err);
      EXPECT_EQ(check.out, "");
      EXPECT_EQ(check.status, 1);
    }
  }
}

// A volume of 2^32 sectors ends the count: nothing after it can be placed.
// The image it names is the usage line's, since a tree check makes none.
TEST(tree_check_refusals, a_volume_too_large_is_the_last_refusal_and_names_no_real_image) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  for (int i = 0; i < 2049; ++i) disk.add_sparse_file("src/H" + std::to_string(1000 + i), 0xFFFFFFFFu);
  disk.add_file("src/A-B.TXT", "a");
  run_result check = run_check_tool({"src"}, &disk);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(problem_lines(check.out),
            (std::vector<std::string>{"src/A-B.TXT: Punctuation mark in A-B.TXT",
                                      "src: Volume too large: image file IMAGE would take more than 4,294,967,295 sectors"}))
      << check.out;
}

// The summary comes from torvex's own count and report: the very lines a
// run of torvex prints between its passes.
TEST(tree_check_summary, a_tree_torvex_would_make_gets_torvex_s_own_summary) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/README.TXT", std::string(5000, 'r'));
  disk.add_directory("src/DOCS");
  disk.add_file("src/DOCS/A.TXT", "a");
  disk.add_sparse_file("src/DOCS/BIG.DAT", 3000000);
  disk.add_file("src/HIDDEN.TXT", "h", attr_hidden);

  for (const std::vector<std::string>& ceiling : {std::vector<std::string>{}, {"-s", "3"}}) {
    std::vector<std::string> arguments = ceiling;
    arguments.push_back("src");
    run_result check = run_check_tool(arguments, &disk);
    std::vector<std::string> made_with = ceiling;
    made_with.insert(made_with.end(), {"src", "LABEL", "IMG.ISO"});
    run_result torvex = run_tool(made_with, &disk);
    ASSERT_EQ(torvex.status, 0) << torvex.err;
    const std::string report = torvex.out.substr(0, torvex.out.find("CD-ROM image made successfully"));
    EXPECT_EQ(check.out, report + "src: no problems: torvex would make the image\n");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
  }

  // One sector more than the ceiling: torvex refuses after its report.
  run_result over = run_check_tool({"-s", "2", "src"}, &disk);
  EXPECT_EQ(over.out, "src: Size limit exceeded\nsrc: 1 problem: torvex would not make the image\n");
  EXPECT_EQ(over.status, 1);
}

TEST(tree_check_notes, what_torvex_leaves_out_is_counted_by_kind_with_the_first_few_named) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/A.TXT", "a");
  disk.add_file("src/HIDDEN.TXT", "h", attr_hidden);  // taken
  disk.add_directory("src/SECRET", attr_directory | attr_hidden);
  disk.add_file("src/SECRET/BAD-NAME", "never looked at");
  disk.add_directory("src/SYS", attr_directory | attr_system);
  disk.add_directory("src/DOCS");
  for (const char* name : {"src/IO.SYS", "src/MSDOS.SYS", "src/DOCS/S1", "src/DOCS/S2", "src/DOCS/S3"})
    disk.add_file(name, "s", attr_system);
  disk.add_bare_entry("src/MY_DISC", attr_volume_label);

  run_result check = run_check_tool({"src"}, &disk);
  EXPECT_EQ(note_lines(check),
            (std::vector<std::string>{
                "note: 1 volume label left out: src/MY_DISC",
                "note: 2 hidden or system directories left out: src/SECRET, src/SYS",
                "note: 5 system files and entries that are neither files nor directories left out: src/IO.SYS, "
                "src/MSDOS.SYS, src/DOCS/S1 and 2 more",
            }))
      << check.out;
  EXPECT_EQ(check.status, 0);
}

// The refusals come first, as torvex meets them, then what it leaves out
// without a word, then the closing line.
TEST(tree_check_notes, follow_the_refusals) {
  memory_file_services disk;
  disk.add_directory("src", attr_directory, 0x2A21, 0x6000);
  disk.add_file("src/IO.SYS", "s", attr_system);
  disk.add_file("src/A-B.TXT", "a");
  disk.add_directory("src/DOCS");
  disk.add_file("src/DOCS/C+D.TXT", "c");

  run_result check = run_check_tool({"src"}, &disk);
  EXPECT_EQ(check.out,
            "src/A-B.TXT: Punctuation mark in A-B.TXT\n"
            "src/DOCS/C+D.TXT: Punctuation mark in C+D.TXT\n"
            "note: 1 system file or entry that is neither a file nor a directory left out: src/IO.SYS\n"
            "src: 2 problems: torvex would not make the image\n");
  EXPECT_EQ(check.status, 1);
}

}  // namespace
