// The DOS names torvex-stage gives the entries of a directory, and the
// TRANS.TBL lines that keep the originals.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/dos_name.h"
#include "stage/dos_names.h"

namespace {

struct name_case {
  const char* name;
  bool directory;
  const char* strict;  // without -m
  const char* with_m;
};

// Each name alone in its directory.
TEST(StageNames, EachNameAloneGetsItsDosName) {
  const name_case cases[] = {
      {"README.TXT", false, "README.TXT", "README.TXT"},
      {"readme.txt", false, "readme.txt", "readme.txt"},  // torvex upper-cases it itself
      {"DOCS", true, "DOCS", "DOCS"},
      {"My Documents", true, "MYDOCU_1", "MYDOCU~1"},
      {"a long file name.txt", false, "ALONGF_1.TXT", "ALONGF~1.TXT"},
      {"x.tar.gz", false, "XTAR.GZ", "XTAR.GZ"},
      {"many.dots.in.a.name", false, "MANYDO_1.NAM", "MANYDO~1.NAM"},
      {"python3.11", true, "PYTHON_1", "PYTHON~1"},
      {"sub.dir", true, "SUBDIR", "SUBDIR"},
      {"libusb-1.0-0", true, "LIBUSB_1", "LIBUSB~1"},
      {"a-b.txt", false, "A_B.TXT", "a-b.txt"},
      {"datafile.html", false, "DATAFI_1.HTM", "DATAFI~1.HTM"},
      {"caf\xc3\xa9.txt", false, "CAF__.TXT", "caf\xc3\xa9.txt"},
      {"\xc3\xa9t\xc3\xa9 2024.txt", false, "__T__2_1.TXT", "\xc3\xa9T\xc3\xa9" "2~1.TXT"},
      {"foo.", false, "FOO", "FOO"},
      {"   ", false, "_", "_"},  // torvex -m takes spaces, DOS does not
      {";semi", false, "_SEMI", "_SEMI"},
      {"tab\there", false, "TAB_HERE", "TAB_HERE"},
      {"TRANS.TBL", false, "TRANS_1.TBL", "TRANS~1.TBL"},
      {"trans.tbl", false, "TRANS_1.TBL", "TRANS~1.TBL"},
      // Would be the stamp file's name with -m once its space is dropped.
      {"~Y$'KOR$ .3K&", false, "_Y__KOR_.3K_", "~Y$'KO~1.3K&"},
      {"MYDOCU~1", true, "MYDOCU_1", "MYDOCU~1"},  // '~' is torvex's only with -m
      // DOS opens a device for these, whatever the extension and the case.
      {"CON", false, "CON_1", "CON~1"},
      {"con.txt", false, "CON_1.TXT", "CON~1.TXT"},
      {"Com9.bat", false, "COM9_1.BAT", "COM9~1.BAT"},
      {"LPT1", true, "LPT1_1", "LPT1~1"},
      {"nul.tar.gz", false, "NULTAR.GZ", "NULTAR.GZ"},
      {"aux.", false, "AUX_1", "AUX~1"},
      {"PRN .DOC", false, "PRN_1.DOC", "PRN~1.DOC"},
      {"clock$", false, "CLOCK_", "CLOCK$~1"},
      {"COM10", false, "COM10", "COM10"},
      {"LPT0.TXT", false, "LPT0.TXT", "LPT0.TXT"},
      // With -m only the punctuation that DOS takes in a name, and no space.
      {"a*b", false, "A_B", "A_B"},
      {"q?\"<>|:\\.txt", false, "Q_______.TXT", "Q_______.TXT"},
      {"a+b=c[1];,.txt", false, "A_B_C__1.TXT", "A_B_C_~1.TXT"},
      {"A B.TXT", false, "AB.TXT", "AB.TXT"},
      {"AB ", false, "AB", "AB"},
      {"X .TXT", true, "XTXT", "XTXT"},
      {"(a)@{b}.^&!", false, "_A___B_.___", "(a)@{b}.^&!"},
      // The dots and spaces that end a name are no extension's end.
      {"x.y.", false, "X.Y", "X.Y"},
      {"notes.txt. .", false, "NOTES.TXT", "NOTES.TXT"},
      {"x.y.", true, "XY", "XY"},
      {". .", false, "_", "_"},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(dos_names({{c.name, c.directory}}, false), std::vector<std::string>{c.strict}) << c.name;
    EXPECT_EQ(dos_names({{c.name, c.directory}}, true), std::vector<std::string>{c.with_m}) << c.name;
  }
}

TEST(StageNames, TorvexTakesWhatItAcceptsAsItStands) {
  EXPECT_TRUE(torvex_takes_name("README.TXT", false, false));
  EXPECT_TRUE(torvex_takes_name("readme.txt", false, false));
  EXPECT_FALSE(torvex_takes_name("A-B.TXT", false, false));
  EXPECT_TRUE(torvex_takes_name("A-B.TXT", false, true));
  EXPECT_FALSE(torvex_takes_name("OLD.DIR", true, true));
  EXPECT_FALSE(torvex_takes_name("A;B", false, true));
  EXPECT_FALSE(torvex_takes_name("NINECHARS", false, true));
  EXPECT_FALSE(torvex_takes_name("A.TEXT", false, true));
}

// Clashes are numbered in the order given, which is name order; names
// torvex takes are kept whatever comes before them, the first of
// letter-case twins only.
TEST(StageNames, ClashesAreNumberedInOrderAndKeptNamesStay) {
  EXPECT_EQ(dos_names({{"README.TXT", false}, {"readme.txt", false}}, false),
            (std::vector<std::string>{"README.TXT", "README_1.TXT"}));
  EXPECT_EQ(dos_names({{"My Documents", true}, {"MYDOCU_1", false}}, false),
            (std::vector<std::string>{"MYDOCU_2", "MYDOCU_1"}));
  EXPECT_EQ(dos_names({{"a b", false}, {"ab", false}}, false), (std::vector<std::string>{"AB_1", "ab"}));
  // A file and a directory share one set of names.
  EXPECT_EQ(dos_names({{"Data", true}, {"data", false}}, false), (std::vector<std::string>{"Data", "DATA_1"}));

  std::vector<named_entry> many;
  for (int i = 0; i < 120; ++i) many.push_back({"long name " + std::to_string(1000 + i) + ".text", false});
  std::vector<std::string> strict = dos_names(many, false);
  std::vector<std::string> with_m = dos_names(many, true);
  EXPECT_EQ(strict[0], "LONGNA_1.TEX");
  EXPECT_EQ(strict[8], "LONGNA_9.TEX");
  EXPECT_EQ(strict[9], "LONGN_10.TEX");
  EXPECT_EQ(strict[98], "LONGN_99.TEX");
  EXPECT_EQ(strict[99], "LONG_100.TEX");
  EXPECT_EQ(strict[119], "LONG_120.TEX");
  EXPECT_EQ(with_m[9], "LONGN~10.TEX");
  EXPECT_EQ(with_m[99], "LONG~100.TEX");
  // The same entries give the same names.
  EXPECT_EQ(dos_names(many, false), strict);
}

// A number is the lowest that no name before it holds, however that name
// came: kept, derived without a number, or numbered in a run of candidates
// that shares the cut base with this one.
TEST(StageNames, EachNumberIsTheLowestFreeWhateverTookTheOthers) {
  struct numbering_case {
    const char* what;
    std::vector<named_entry> entries;
    std::vector<std::string> names;
  };
  auto alike = [](const char* stem, int count, const char* extension) {
    std::vector<named_entry> entries;
    for (int i = 0; i < count; ++i) entries.push_back({stem + std::to_string(i) + extension, false});
    return entries;
  };
  auto joined = [](std::vector<named_entry> a, const std::vector<named_entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const numbering_case cases[] = {
      {"a kept name inside the run",
       {{"LONGNA_2.TXT", false}, {"long name a.txt", false}, {"long name b.txt", false}, {"long name c.txt", false}},
       {"LONGNA_2.TXT", "LONGNA_1.TXT", "LONGNA_3.TXT", "LONGNA_4.TXT"}},
      {"a name derived without a number, taken after the run began",
       {{"long name a.txt", false}, {"longna-2.txt", false}, {"long name b.txt", false}},
       {"LONGNA_1.TXT", "LONGNA_2.TXT", "LONGNA_3.TXT"}},
      {"a name whose own is taken joins the run of its cut base",
       {{"long name a.txt", false}, {"long name b.txt", false}, {"longna-2.txt", false}, {"long name c.txt", false}},
       {"LONGNA_1.TXT", "LONGNA_2.TXT", "LONGNA_3.TXT", "LONGNA_4.TXT"}},
      {"each extension its own run",
       {{"long name a.txt", false}, {"long name b.doc", false}, {"long name c.txt", false}, {"long name d", true}},
       {"LONGNA_1.TXT", "LONGNA_1.DOC", "LONGNA_2.TXT", "LONGNA_1"}},
      {"two runs of six that share five once they need two digits",
       joined(alike("longname ", 10, ".txt"), alike("longnbme ", 10, ".txt")),
       {"LONGNA_1.TXT", "LONGNA_2.TXT", "LONGNA_3.TXT", "LONGNA_4.TXT", "LONGNA_5.TXT", "LONGNA_6.TXT",
        "LONGNA_7.TXT", "LONGNA_8.TXT", "LONGNA_9.TXT", "LONGN_10.TXT", "LONGNB_1.TXT", "LONGNB_2.TXT",
        "LONGNB_3.TXT", "LONGNB_4.TXT", "LONGNB_5.TXT", "LONGNB_6.TXT", "LONGNB_7.TXT", "LONGNB_8.TXT",
        "LONGNB_9.TXT", "LONGN_11.TXT"}},
      {"a short base keeps all of itself at every width",
       alike("ab.text", 11, ""),
       {"AB_1.TEX", "AB_2.TEX", "AB_3.TEX", "AB_4.TEX", "AB_5.TEX", "AB_6.TEX", "AB_7.TEX", "AB_8.TEX", "AB_9.TEX",
        "AB_10.TEX", "AB_11.TEX"}},
      {"the run of one width beside that of another width with the same cut base",
       joined(joined({{"abcde.text", false}}, alike("abcdefgh", 10, ".text")), {{"abcde.texts", false}}),
       {"ABCDE_1.TEX", "ABCDEF_1.TEX", "ABCDEF_2.TEX", "ABCDEF_3.TEX", "ABCDEF_4.TEX", "ABCDEF_5.TEX", "ABCDEF_6.TEX",
        "ABCDEF_7.TEX", "ABCDEF_8.TEX", "ABCDEF_9.TEX", "ABCDE_10.TEX", "ABCDE_2.TEX"}},
      {"a short base cut only by its extension",
       {{"ab.text", false}, {"ab.texts", false}, {"AB_1.TEX", false}, {"ab.textual", false}},
       {"AB_2.TEX", "AB_3.TEX", "AB_1.TEX", "AB_4.TEX"}},
  };
  for (const numbering_case& c : cases) EXPECT_EQ(dos_names(c.entries, false), c.names) << c.what;
}

// What DOS makes of a name: the spaces that end its base and its extension
// are none of it, letter case is none either, and a base that is a device's
// names the device whatever the extension.
TEST(DosNames, HowDosReadsANameAndWhichAreDevices) {
  struct reading_case {
    const char* name;
    const char* read;
    bool device;
  };
  const reading_case cases[] = {
      {"AB", "AB", false},          {"ab ", "AB", false},           {"X .TXT", "X.TXT", false},
      {"X.TX ", "X.TX", false},     {"X. ", "X", false},            {" A", " A", false},
      {"A B", "A B", false},        {"con", "CON", true},           {"CON .TXT", "CON.TXT", true},
      {"Nul.tar", "NUL.TAR", true}, {"aux.", "AUX", true},          {"PRN", "PRN", true},
      {"clock$.x", "CLOCK$.X", true}, {"COM1", "COM1", true},       {"com9.bat", "COM9.BAT", true},
      {"LPT1", "LPT1", true},       {"lpt9 ", "LPT9", true},        {"COM0", "COM0", false},
      {"COM10", "COM10", false},    {"LPT", "LPT", false},          {"CONS", "CONS", false},
      {"XCON", "XCON", false},      {"CLOCK", "CLOCK", false},      {"NUL_1", "NUL_1", false},
  };
  for (const reading_case& c : cases) {
    EXPECT_EQ(dos_reading(c.name), c.read) << c.name;
    EXPECT_EQ(is_dos_device_name(c.name), c.device) << c.name;
  }
  std::string taken;
  for (int c = 0; c < 0x80; ++c) {
    const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (is_dos_name_byte(static_cast<unsigned char>(c)) && !letter_or_digit) taken += static_cast<char>(c);
  }
  EXPECT_EQ(taken, "!#$%&'()-@^_`{}~");
  for (int c = 0x80; c < 256; ++c) EXPECT_TRUE(is_dos_name_byte(static_cast<unsigned char>(c))) << c;
  for (unsigned char c : std::string("azAZ09")) EXPECT_EQ(is_dos_name_byte(c), c < 'a') << c;
}

// Two names that DOS reads as one are never both written: DOS pads a name
// with spaces, so a space at its end is no part of it.
TEST(StageNames, NoTwoNamesDosReadsAsOne) {
  for (bool punctuation : {false, true}) {
    const std::vector<named_entry> entries = {{"AB", false}, {"AB ", false}, {"X .TXT", false}, {"X.TXT", false},
                                              {"g ", true},  {"G", true},    {"con", false},    {"CON_1", false}};
    std::vector<std::string> names = dos_names(entries, punctuation);
    std::set<std::string> read;
    for (const std::string& name : names) {
      EXPECT_TRUE(read.insert(dos_reading(name)).second) << name;
      EXPECT_FALSE(name.ends_with(' ')) << name;
      EXPECT_FALSE(is_dos_device_name(name)) << name;
    }
    EXPECT_EQ(names[0], "AB");
    EXPECT_EQ(names[3], "X.TXT");
    EXPECT_EQ(names[5], "G");
  }
}

TEST(StageNames, TransTblRecordsEveryNameButThoseThatWouldEndALine) {
  EXPECT_EQ(trans_tbl_refusal("two\nlines"), std::string("name holds a line break, which TRANS.TBL cannot record"));
  EXPECT_EQ(trans_tbl_refusal("cr\r"), std::string("name holds a carriage return, which TRANS.TBL cannot record"));
  for (const char* name : {"tab\there", "trailing ", "x.y.", "caf\xc3\xa9"})
    EXPECT_EQ(trans_tbl_refusal(name), nullptr) << name;
}

TEST(StageNames, TransTblLinesAreGenisoimagesForm) {
  EXPECT_EQ(image_identifier("readme.txt", false), "README.TXT;1");
  EXPECT_EQ(image_identifier("NOTES", false), "NOTES;1");
  EXPECT_EQ(image_identifier("MyDir", true), "MYDIR");
  std::string line = trans_tbl_line("MYDOCU_1", true, "My Documents");
  EXPECT_EQ(line, "D MYDOCU_1" + std::string(200, ' ') + "\tMy Documents\n");
  line = trans_tbl_line("ALONGF_1.TXT;1", false, "a long file name.txt");
  EXPECT_EQ(line.substr(0, 16), "F ALONGF_1.TXT;1");
  EXPECT_EQ(line.find('\t'), 210u);
  EXPECT_EQ(line.substr(211), "a long file name.txt\n");
}

}  // namespace
