// torvex-check run as a child process on images that torvex and the peer
// makers (genisoimage, xorriso) write into a scratch directory: its lines,
// its exit status, and the source comparison after one change to the tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/output_lines.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The arguments reach the child through execv with no shell between, so spaces and quotes in them
// arrive as written.
process_result run_check(const std::vector<std::string>& arguments) {
  return run_process(TORVEX_CHECK_BINARY, arguments);
}

// Gives the full path of the first executable match in PATH order, or an empty string when there
// is none or PATH is unset. The lookup is needed because run_process uses execv, which does not
// search PATH itself.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return (fs::path(dir) / program).string();
  return {};
}

// Dates the entry at noon UTC. Month and day count from 1 here, while struct tm counts years from
// 1900 and months from 0: 2001, 2, 3 becomes tm_year 101, tm_mon 1, tm_mday 3. timegm ignores TZ,
// so the stored time does not depend on the host's zone.
void set_time(const std::string& path, int year, int month, int day) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = 12;
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::system_clock::from_time_t(::timegm(&when))));
}

// A small tree with a date on everything, made into IMG.ISO by torvex.
class check_cli : public ::testing::Test {
 protected:
  // Builds the tree before each test; the image is not made here, so a test can still add entries
  // before it calls make_image.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);  // the children's local time: the dates below as written
    ::tzset();
    for (const char* file : {"src/README", "src/B.TXT", "src/DOCS/A.TXT", "src/DOCS/GUIDE.DOC"})
      set_time(dir.file(file, std::string("contents of ") + file), 2001, 2, 3);
    dir.make_dir("src/EMPTY");
    // The directories are dated last, because making an entry inside a directory gives that
    // directory a new modification time.
    for (const char* d : {"src", "src/DOCS", "src/EMPTY"}) set_time(dir.path(d), 1999, 12, 31);
  }

  // Options go before the fixed operands, and the result is the maker's own, so each test asserts
  // status 0 before it looks at the image. A second call would write to the same path.
  process_result make_image(const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-q", src, "label", image});
    return run_process(TORVEX_BINARY, arguments);
  }

  // dir must stay declared before src and image: members are initialized in declaration order, and
  // both paths are built from it.
  temp_tree dir;
  std::string src = dir.path("src");
  std::string image = dir.path("IMG.ISO");
};

TEST_F(check_cli, ACleanImageAndItsSource) {
  ASSERT_EQ(make_image().status, 0);
  process_result alone = run_check({image});
  process_result with_source = run_check({image, src});
  // README has no extension, so its identifier lacks the full stop before the version. That is a
  // note and not a problem, which is why the status below is still 0 although a line is printed.
  const std::string notes =
      "note: sector 20: /README: no full stop before the version (NAME;1 for NAME.;1); readers take it\n";
  EXPECT_EQ(alone.status, 0);
  // The whole output is compared, so an extra line fails the test. The 3 directories are the root,
  // DOCS and EMPTY.
  EXPECT_EQ(alone.out, notes + image + ": 27 sectors, 3 directories, 4 files: no problems\n");
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(with_source.status, 0);
  EXPECT_EQ(with_source.out, notes + image + ": 27 sectors, 3 directories, 4 files, compared with the source: no problems\n");
  EXPECT_EQ(with_source.err, "");
}

// Bytes of the image file, read and written whole.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_bytes(const std::string& path, const std::string& bytes) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a child process opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One way of changing the image's length, with the exit status and the exact line it must lead to.
struct tail_case {
  const char* what;
  std::function<void(std::string&)> change;  // to the image's bytes
  int status;
  std::string tail_line;  // the note or problem about the image's length
};

// What a writer, a recorder or truncate puts after the volume is a note,
// with or without the source; an image cut short is a problem.
TEST_F(check_cli, SectorsAfterTheVolumeAreANote) {
  ASSERT_EQ(make_image().status, 0);
  const std::string made = file_bytes(image);
  // The made image is 27 sectors of 2048 bytes, so sector 27 is the first one after the volume.
  // 300 KiB adds 307200 / 2048 = 150 sectors, and cutting one sector leaves 26 x 2048 = 53248
  // bytes.
  const tail_case cases[] = {
      {"truncate -s +300K", [](std::string& i) { i.append(300 * 1024, '\0'); }, 0,
       "note: sector 27: image: 150 sectors after the volume, all zero: not part of it, and never read"},
      {"wodim -pad, read back", [](std::string& i) { i.append(15 * 2048, '\0'); }, 0,
       "note: sector 27: image: 15 sectors after the volume, all zero: not part of it, and never read"},
      {"data after the volume", [](std::string& i) { i.append(4096, 'd'); }, 0,
       "note: sector 27: image: 2 sectors after the volume, not all zero: not part of it, and never read"},
      {"cut short", [](std::string& i) { i.resize(i.size() - 2048); }, 1,
       "sector 16: primary volume descriptor: Volume Space Size 27 x 2048 is not the image length 53248"},
  };
  for (const tail_case& c : cases) {
    // Each case starts again from the untouched bytes, so the lengths do not add up from case to
    // case.
    std::string bytes = made;
    c.change(bytes);
    write_bytes(image, bytes);
    for (bool with_source : {false, true}) {
      process_result r = with_source ? run_check({image, src}) : run_check({image});
      const std::vector<std::string> lines = lines_of(r.out);
      EXPECT_EQ(r.status, c.status) << c.what << ":\n" << r.out;
      // Only the presence of the line is required, since the README note and the closing line are
      // printed as well.
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.tail_line), lines.end()) << c.what << ":\n" << r.out;
    }
  }
}

// The check prints an image's bytes as torvex prints a name: a byte that
// could steer the terminal is shown escaped.
TEST_F(check_cli, ControlBytesOfAnImageArePrintedEscaped) {
  ASSERT_EQ(make_image().status, 0);
  std::string bytes = file_bytes(image);
  // The first match is the file's record in the root directory; the path tables hold directories
  // only. With the version included, the search cannot stop at the file's contents, which end in
  // B.TXT without it.
  const std::size_t at = bytes.find("B.TXT;1");
  ASSERT_NE(at, std::string::npos);
  // One byte replaces another, so the record's lengths stay right. The new byte is below every
  // letter, so B.TXT, the first name in the root, still sorts first and the identifier is the only
  // problem expected.
  bytes[at] = '\x1b';
  write_bytes(image, bytes);
  process_result r = run_check({image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(problem_lines(r.out),
            std::vector<std::string>{"sector 20: /\\x1b.TXT: identifier holds '\\x1b', which is not a d-character"});
  // No raw escape byte may appear anywhere in the output, notes and closing line included.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// What is beyond the check is said with status 2, never counted as a
// problem of the image.
TEST_F(check_cli, WhatTheCheckCannotDoEndsWithStatus2) {
  ASSERT_EQ(make_image().status, 0);
  std::string bytes = file_bytes(image);
  // Writes a both-byte-order field: least significant byte first in bytes 0 to 3, and the same
  // value mirrored in bytes 4 to 7. 300 << 20 is 0x12C00000, stored as 00 00 C0 12 12 C0 00 00.
  // Both halves must agree, or the field itself would be a finding.
  auto put_both32 = [&](std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = bytes[at + 7 - i] = static_cast<char>(v >> (8 * i));
  };
  // Offset 80 of the descriptor in sector 16 is the volume's size in sectors and offset 132 the
  // path table's size in bytes. The volume is raised to 2^24 sectors, 32 GiB, so that a table of
  // 300 MiB lies within its stated size.
  put_both32(16 * 2048 + 80, 1u << 24);     // a volume that could hold them
  put_both32(16 * 2048 + 132, 300u << 20);  // path tables of 300 MiB
  write_bytes(image, bytes);
  process_result r = run_check({image});
  EXPECT_EQ(r.status, 2) << r.out;
  // The refused part is the path table at offset 36864, which is sector 18. Its 314572800 bytes
  // are over the limit of 256 MiB, and the refusal must be the closing line.
  EXPECT_EQ(lines_of(r.out).back(), image + ": cannot be checked in full: a part of 314572800 bytes at offset 36864 is "
                                            "more than the 268435456 bytes the check holds at once");
}

// One change to the source tree and the findings it must give; an empty list also means exit
// status 0.
struct change_case {
  const char* what;
  std::function<void(const temp_tree&)> change;  // made to the tree after the image
  std::vector<std::string> problems;               // what follows "sector N: "
};

TEST_F(check_cli, NamesTheOneChangeMadeAfterTheImage) {
  ASSERT_EQ(make_image().status, 0);
  // A difference in content is named at the file's own sector, here 24. Size, date and missing
  // entries are named at the sector of the directory that holds the record: 20 for the root, 23
  // for DOCS. The stamp file in EMPTY shows up only as a new date for that directory, not as an
  // added file.
  const change_case cases[] = {
      {"contents changed, size and date kept",
       [](const temp_tree& d) { set_time(d.file("src/DOCS/A.TXT", "CONTENTS of src/DOCS/A.TXT"), 2001, 2, 3); },
       {"24: /DOCS/A.TXT: content differs from the source from byte 0"}},
      {"grown", [](const temp_tree& d) { set_time(d.file("src/B.TXT", "longer contents of src/B.TXT"), 2001, 2, 3); },
       {"20: /B.TXT: size 21 in the image, 28 in the source"}},
      {"touched", [](const temp_tree& d) { set_time(d.path("src/B.TXT"), 2002, 2, 3); },
       {"20: /B.TXT: dated 2001-02-03 12:00:00 in the image, 2002-02-03 12:00:00 in the source"}},
      {"added", [](const temp_tree& d) { set_time(d.file("src/DOCS/NEW.TXT", "new"), 2001, 2, 3); },
       {"23: /DOCS/NEW.TXT: in the source but not in the image"}},
      {"removed", [](const temp_tree& d) { fs::remove(d.path("src/DOCS/GUIDE.DOC")); },
       {"23: /DOCS/GUIDE.DOC: in the image but not in the source"}},
      {"directory removed", [](const temp_tree& d) { fs::remove(d.path("src/EMPTY")); },
       {"20: /EMPTY: in the image but not in the source"}},
      {"stamp file added", [](const temp_tree& d) { set_time(d.file("src/EMPTY/~Y$'KOR$.3K&", ""), 2010, 1, 1); },
       {"20: /EMPTY: dated 1999-12-31 12:00:00 in the image, 2010-01-01 12:00:00 in the source"}},
      {"hidden file added, which torvex leaves out", [](const temp_tree& d) { d.file("src/.hidden", "h"); }, {}},
  };
  for (const change_case& c : cases) {
    // Every case works on its own copy of the tree and image, so no change is carried into the
    // next one.
    temp_tree copy;
    fs::copy(dir.root(), copy.root(), fs::copy_options::recursive);
    // fs::copy does not keep modification times, so directories and files are dated again as in
    // SetUp; otherwise every entry would differ from the image by its date.
    for (const char* d : {"src", "src/DOCS", "src/EMPTY"}) set_time(copy.path(d), 1999, 12, 31);
    for (const char* f : {"src/README", "src/B.TXT", "src/DOCS/A.TXT", "src/DOCS/GUIDE.DOC"}) set_time(copy.path(f), 2001, 2, 3);
    c.change(copy);
    // Changes below a directory give it a new date of its own; the image's is
    // put back, the source directory's too, which dates the root.
    for (const char* d : {"src", "src/DOCS", "src/EMPTY"})
      if (fs::exists(copy.path(d))) set_time(copy.path(d), 1999, 12, 31);
    process_result r = run_check({copy.path("IMG.ISO"), copy.path("src")});
    std::vector<std::string> expected;
    for (const std::string& p : c.problems) expected.push_back("sector " + p);
    // Exact comparison: the change must give its own finding and no further one, such as a date
    // problem for the directory around it.
    EXPECT_EQ(problem_lines(r.out), expected) << c.what << ":\n" << r.out << r.err;
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << c.what;
  }
}

TEST_F(check_cli, PunctuationThatMLetThroughIsReported) {
  // These files are added before the image is made, so image and source agree and only the names
  // can be reported.
  dir.file("src/A-B.TXT", "dash");
  dir.file("src/MY FILE", "space");
  ASSERT_EQ(make_image({"-m"}).status, 0);
  process_result r = run_check({image, src});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(problem_lines(r.out), (std::vector<std::string>{
                                  "sector 20: /A-B.TXT: identifier holds '-', which is not a d-character",
                                  "sector 20: /MY FILE: identifier holds a space, which DOS cannot name"}))
      << r.out;
}

// An image of torvex -m whose punctuation DOS takes in names checks clean
// with -m, alone and with its source, and its summary says that -m took the
// punctuation; without -m it names the same count after the problems.
TEST_F(check_cli, AnImageMadeWithMChecksCleanWithM) {
  dir.file("src/A-B.TXT", "dash");
  dir.file("src/MY(FILE)", "parentheses");
  dir.file("src/NEW-DIR/X.TXT", "x");
  ASSERT_EQ(make_image({"-m"}).status, 0);
  auto last_line = [](const std::string& out) {
    std::string text = out.substr(0, out.size() - 1);
    return text.substr(text.rfind('\n') + 1);
  };
  const std::vector<std::vector<std::string>> with_m = {{"-m", image, src}, {image, "-m"}, {"-m", image}};
  for (const std::vector<std::string>& arguments : with_m) {
    process_result r = run_check(arguments);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(problem_lines(r.out), std::vector<std::string>{}) << r.out;
    std::string line = last_line(r.out);
    EXPECT_NE(line.find(", 3 names with punctuation, accepted by -m: no problems"), std::string::npos) << line;
  }
  process_result strict = run_check({image, src});
  EXPECT_EQ(strict.status, 1);
  std::string line = last_line(strict.out);
  EXPECT_NE(line.find(": 3 problems; 3 names with punctuation, which -m accepts"), std::string::npos) << line;
}

// What torvex -m takes and DOS cannot open by its name stays a problem with
// -m: bytes DOS does not take in a name, the space among them; two names
// that DOS reads as one, since it pads a name with spaces; a device's name,
// which is a problem with or without -m.
TEST_F(check_cli, WhatDosCannotOpenByItsNameIsAProblemWithM) {
  for (const char* name : {"src/A*B", "src/AB", "src/AB ", "src/X.TXT", "src/X .TXT", "src/CON.TXT", "src/G/IN",
                           "src/G /IN"})
    dir.file(name, name);
  ASSERT_EQ(make_image({"-m"}).status, 0);
  process_result r = run_check({"-m", image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(problem_lines(r.out),
            (std::vector<std::string>{
                "sector 20: /A*B: identifier holds '*', which is not a d-character",
                "sector 20: /AB : DOS reads it as /AB, another entry's name; one of the two cannot be opened",
                "sector 20: /AB : identifier holds a space, which DOS cannot name",
                "sector 20: /CON.TXT: CON is the name of a DOS device, which DOS opens in place of the file",
                "sector 20: /G : DOS reads it as /G, another entry's name; one of the two cannot be opened",
                "sector 20: /G : identifier holds a space, which DOS cannot name",
                "sector 20: /X .TXT: DOS reads it as /X.TXT, another entry's name; one of the two cannot be opened",
                "sector 20: /X .TXT: identifier holds a space, which DOS cannot name",
            }))
      << r.out;
}

TEST_F(check_cli, WhatCannotBeReadEndsWithStatus2) {
  ASSERT_EQ(make_image().status, 0);
  // Sector 16 covers bytes 32768 to 34815, so a file of 40000 bytes is long enough for the
  // descriptor to be read and rejected for its content, not for a short length.
  dir.file("NOTES.TXT", std::string(40000, 'n'));
  // Opening a fifo for reading normally blocks until a writer comes. finish_process waits without
  // a time limit, so a checker that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(dir.path("PIPE.ISO").c_str(), 0600), 0);
  struct unreadable_case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  const unreadable_case cases[] = {
      {{}, "", "usage: torvex-check [-m] IMAGE [SOURCE]\n"},
      // A lone operand that names nothing is a tree torvex cannot read.
      {{dir.path("NONE.ISO")}, "", "Source directory " + dir.path("NONE.ISO") + "/ does not exist or is not a directory\n"},
      {{dir.path("PIPE.ISO")}, "", "cannot open " + dir.path("PIPE.ISO") + ": not a file that can be read\n"},
      {{"-x", image}, "", "usage: torvex-check [-m] IMAGE [SOURCE]\n"},
      {{"-s", "1", image, src}, "", "usage: torvex-check [-m] IMAGE [SOURCE]\n"},
      {{"-s", "0", src}, "", "Invalid size limit\nusage: torvex-check [-m] IMAGE [SOURCE]\n"},
      {{dir.path("NOTES.TXT")},
       "sector 16: primary volume descriptor: not a primary volume descriptor: this is no ISO 9660 image\n" +
           dir.path("NOTES.TXT") + ": cannot be checked\n",
       ""},
      {{image, dir.path("NONE")},
       "note: sector 20: /README: no full stop before the version (NAME;1 for NAME.;1); readers take it\n" + image +
           ": the source " + dir.path("NONE") + " cannot be read\n",
       "Source directory " + dir.path("NONE") + "/ does not exist or is not a directory\n"},
  };
  for (const unreadable_case& c : cases) {
    process_result r = run_check(c.arguments);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Standard error need only begin with the expected text, while standard output must match in
    // full.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// "--help" and "--version" ask for something only alone, as in torvex;
// beside anything else they are options the check does not know.
TEST_F(check_cli, HelpAndVersionAloneGoToStandardOutput) {
  const std::string usage = "usage: torvex-check [-m] IMAGE [SOURCE]\n       torvex-check [-m] [-s N] DIRECTORY\n";
  struct line_case {
    std::vector<std::string> arguments;
    int status;
    std::string out_begins, err_begins;
  };
  const line_case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, "torvex-check " TORVEX_VERSION "\n", ""},
      {{image, "--help"}, 2, "", usage},
      {{"--help", image}, 2, "", usage},
      {{image, "--version"}, 2, "", usage},
      {{"-m", "--version"}, 2, "", usage},
  };
  for (const line_case& c : cases) {
    process_result r = run_check(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back();
    EXPECT_EQ(r.out.rfind(c.out_begins, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err_begins, 0), 0u) << r.err;
    if (c.out_begins.empty()) {
      EXPECT_EQ(r.out, "");
    }
    if (c.err_begins.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(run_check({"--version"}).out, "torvex-check " TORVEX_VERSION "\n");
}

// Images of other makers: what each must be told, and that nothing else is.
struct peer_case {
  const char* what;
  std::vector<std::string> maker;  // the program, then its options before the output and source
  std::function<void(const temp_tree&)> tree;
  int status;
  // Compared as a whole and in order, unlike the notes, which may have others among them.
  std::vector<std::string> problems;  // with the sectors removed
  std::vector<std::string> notes;     // that must be among them, sectors removed
};

// Removes a leading "note: " and then the sector, so "note: sector 20: /README: text" becomes
// "/README: text". Where the makers place things can then vary without changing the expected
// lines. A line with no sector keeps the rest of its text.
std::string without_sector(const std::string& line) {
  std::string rest = line.rfind("note: ", 0) == 0 ? line.substr(6) : line;
  std::size_t colon = rest.find(": ");
  return rest.rfind("sector ", 0) == 0 && colon != std::string::npos ? rest.substr(colon + 2) : rest;
}

TEST(check_peers, ImagesOfOtherMakersGiveTheirFindings) {
  const peer_case cases[] = {
      {"genisoimage with long names",
       {"genisoimage", "-quiet", "-l"},
       [](const temp_tree& d) {
         // LONGFILENAME has 12 characters and TEXT has 4, so this one file breaks both limits;
         // SHORT.TXT keeps within them and must not be named.
         d.file("tree/LongFileName.text", "long");
         d.file("tree/SHORT.TXT", "short");
       },
       1,
       {"/LONGFILENAME.TEXT: name has 12 characters, Level 1 and DOS allow 8",
        "/LONGFILENAME.TEXT: extension has 4 characters, Level 1 and DOS allow 3"},
       {}},
      {"genisoimage with a deep tree",
       {"genisoimage", "-quiet", "-D"},
       [](const temp_tree& d) { d.file("tree/A/B/C/D/E/F/G/H/I/DEEP.TXT", "deep"); },
       1,
       {"/A/B/C/D/E/F/G/H: lies 9 levels deep; Level 1 and DOS allow 8"},
       {}},
      {"xorriso with Joliet and Rock Ridge",
       {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"},
       [](const temp_tree& d) {
         d.file("tree/Long name of a file.text", "long");
         d.file("tree/DOCS/README", "readme");
       },
       0,
       {},
       {"supplementary volume descriptor: Joliet names are present and not checked (only the primary volume is)",
        "/: Rock Ridge fields are present and not checked (only the primary volume is)"}},
  };
  for (const peer_case& c : cases) {
    temp_tree d;
    c.tree(d);
    const std::string program = on_path(c.maker[0]);
    // A missing maker is a failure and not a skip, and ASSERT leaves the test at once, so the
    // cases after it do not run.
    ASSERT_FALSE(program.empty()) << c.maker[0] << " is not installed (see scripts/packages.txt)";
    // The first word of maker is the program, which run_process adds as argv[0] itself; only the
    // options after it are passed on.
    std::vector<std::string> arguments(c.maker.begin() + 1, c.maker.end());
    arguments.insert(arguments.end(), {"-o", d.path("PEER.ISO"), d.path("tree")});
    process_result made = run_process(program, arguments);
    ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
    process_result r = run_check({d.path("PEER.ISO")});
    std::vector<std::string> problems, notes;
    for (const std::string& line : problem_lines(r.out)) problems.push_back(without_sector(line));
    // The notes are taken from all the lines, because problem_lines leaves them out.
    for (const std::string& line : lines_of(r.out))
      if (line.rfind("note: ", 0) == 0) notes.push_back(without_sector(line));
    EXPECT_EQ(r.status, c.status) << c.what << ":\n" << r.out;
    EXPECT_EQ(problems, c.problems) << c.what << ":\n" << r.out;
    for (const std::string& note : c.notes)
      EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << c.what << ": " << note << "\n" << r.out;
  }
}

}  // namespace
