// torvex-check's structure check: a sound image from a whole run passes,
// each kind of damage patched into a copy is reported, and the Level 1 and
// DOS rules hold for identifiers and dates.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>

#include "check/findings.h"
#include "check/image_source.h"
#include "check/level1_rules.h"
#include "support/example_tree.h"
#include "support/image_bytes.h"
#include "support/run_capture.h"

namespace {

constexpr std::size_t sector = 2048;

// The image torvex makes of the example tree.
std::string example_image() {
  memory_file_services services;
  add_example_tree(services);
  run_result result = run_tool({"-q", "src", "cd_label", "out.iso"}, &services);
  EXPECT_EQ(result.status, 0) << result.err;
  return services.written["out.iso"];
}

void put_le16(std::string& image, std::size_t at, uint16_t v) {
  image[at] = static_cast<char>(v & 0xff);
  image[at + 1] = static_cast<char>(v >> 8);
}
void put_be16(std::string& image, std::size_t at, uint16_t v) {
  image[at] = static_cast<char>(v >> 8);
  image[at + 1] = static_cast<char>(v & 0xff);
}
void put_both32(std::string& image, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    image[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    image[at + 7 - static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
}

std::size_t record_at(const std::string& image, std::size_t sector_number, const std::string& id) {
  std::size_t at = sector_number * sector;
  while (image[at] != 0) {
    auto length = static_cast<unsigned char>(image[at]);
    if (image.compare(at + 33, static_cast<unsigned char>(image[at + 32]), id) == 0) return at;
    at += length;
  }
  ADD_FAILURE() << "no record " << id;
  return at;
}

bool reports(const image_check& check, const std::string& text) {
  for (const std::string& p : check.problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}

std::string all_problems(const image_check& check) {
  std::string joined;
  for (const std::string& p : check.problems) joined += p + "\n";
  return joined;
}

TEST(VolumeCheck, ReadsTheExampleVolume) {
  std::string image = example_image();
  image_listing check = check_image_bytes(image);
  EXPECT_TRUE(check.ok()) << all_problems(check);
  EXPECT_EQ(check.volume_id, "CD_LABEL");
  EXPECT_EQ(check.volume_sectors, 27u);
  EXPECT_EQ(check.path_table_size, 46u);
  EXPECT_EQ(check.path_table_l, 18u);
  EXPECT_EQ(check.path_table_m, 19u);
  EXPECT_EQ(check.root_extent, 20u);
  ASSERT_EQ(check.entries.size(), 5u);
  const char* paths[] = {"DOCS", "DOCS/README.TXT;1", "SRC", "SRC/MAIN.C;1", "SRC/SUB"};
  const uint32_t extents[] = {21, 22, 25, 26, 26};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(check.entries[i].path, paths[i]);
    EXPECT_EQ(check.entries[i].extent, extents[i]) << paths[i];
    EXPECT_EQ(check.entries[i].directory, check.entries[i].path.find(';') == std::string::npos);
  }
  EXPECT_EQ(file_data(image, check.entries[1]), std::string(5000, 'r'));
}

// Another maker may lay the directories out in any order: /SRC/SUB,
// walked after /SRC, moved to the sector just before it (README.TXT cut to
// two sectors to make room) is as sound as torvex's own layout.
TEST(VolumeCheck, DirectoriesAdjacentAgainstTheWalkOrderAreSound) {
  std::string image = example_image();
  put_both32(image, record_at(image, 21, "README.TXT;1") + 10, 2 * sector);
  image.replace(24 * sector, sector, image, 26 * sector, sector);
  image.replace(26 * sector, sector, sector, '\0');
  put_both32(image, record_at(image, 25, "SUB") + 2, 24);
  put_both32(image, 24 * sector + 2, 24);  // its '.'
  // SUB is the fourth record of each path table, after 10 + 12 + 12 bytes.
  const std::size_t l = 18 * sector + 34, m = 19 * sector + 34;
  image[l + 2] = 24;
  image[m + 5] = 24;
  image_listing check = check_image_bytes(image);
  EXPECT_TRUE(check.ok()) << all_problems(check);
  ASSERT_EQ(check.entries.size(), 5u);
  EXPECT_EQ(check.entries[4].path, "SRC/SUB");
  EXPECT_EQ(check.entries[4].extent, 24u);
}

struct damage {
  const char* what;
  std::function<void(std::string&)> patch;
  const char* reported;
};

TEST(VolumeCheck, ReportsEachKindOfDamage) {
  const std::string good = example_image();
  // The path table records are root (10 bytes), DOCS, SRC, SUB (12 each).
  const std::size_t l = 18 * sector, m = 19 * sector, pvd = 16 * sector;
  const damage cases[] = {
      {"wrong parent number in both tables",
       [&](std::string& i) { put_le16(i, l + 34 + 6, 2); put_be16(i, m + 34 + 6, 2); },
       "parent number 2, expected 3"},
      {"tables disagree", [&](std::string& i) { put_be16(i, m + 34 + 6, 2); }, "differs between the type L"},
      {"path table extent wrong", [&](std::string& i) { i[l + 10 + 2] = 22; i[m + 10 + 5] = 22; },
       "extent 22, the directory's is 21"},
      {"path table out of order",
       [&](std::string& i) { i.replace(l + 10 + 8, 4, "ZZZZ"); i.replace(m + 10 + 8, 4, "ZZZZ"); },
       "is out of order after ZZZZ"},
      {"path table size short", [&](std::string& i) { put_both32(i, pvd + 132, 34); },
       "nonzero bytes after its Path Table Size"},
      {"volume space size", [&](std::string& i) { put_both32(i, pvd + 80, 28); }, "is not the image length"},
      {"both-byte halves", [&](std::string& i) { i[record_at(i, 21, "README.TXT;1") + 9] = 1; },
       "both-byte halves disagree"},
      {"extent outside", [&](std::string& i) { put_both32(i, record_at(i, 21, "README.TXT;1") + 2, 26); },
       "lies outside the volume"},
      {"records out of order",
       [&](std::string& i) {
         std::size_t a = record_at(i, 25, "MAIN.C;1");
         std::string main_c = i.substr(a, 42), sub = i.substr(a + 42, 36);
         i.replace(a, 78, sub + main_c);
       },
       "is out of order or repeated"},
      {"'..' pointing elsewhere", [&](std::string& i) { put_both32(i, 21 * sector + 34 + 2, 25); },
       "'..' points at extent 25"},
      {"terminator missing", [&](std::string& i) { i[17 * sector] = 0; }, "ends without a volume descriptor set terminator"},
      {"files overlapping", [&](std::string& i) { put_both32(i, record_at(i, 21, "README.TXT;1") + 2, 21); },
       "sector 21: file /DOCS/README.TXT: overlaps directory /DOCS"},
      {"directories overlapping", [&](std::string& i) { put_both32(i, record_at(i, 20, "DOCS") + 10, 5 * sector); },
       "sector 20: /SRC: extent 25 overlaps directory /DOCS; not walked"},
      {"the Volume Sequence Number's big-endian half", [&](std::string& i) { put_be16(i, pvd + 124 + 2, 2); },
       "sector 16: primary volume descriptor: Volume Sequence Number: both-byte halves disagree (1 and 2)"},
      {"a space in a name", [&](std::string& i) { i[record_at(i, 21, "README.TXT;1") + 33 + 4] = ' '; },
       "sector 21: /DOCS/READ E.TXT: identifier holds a space, which DOS cannot name"},
      {"a month 13", [&](std::string& i) { i[record_at(i, 25, "MAIN.C;1") + 19] = 13; },
       "sector 25: /SRC/MAIN.C: recording date 1980-13-00 00:00:00 is not a date"},
      {"a volume date of letters", [&](std::string& i) { i.replace(pvd + 813, 4, "YEAR"); },
       "sector 16: primary volume descriptor: Volume Creation Date and Time \"YEAR"},
      {"no version", [&](std::string& i) { i[record_at(i, 25, "MAIN.C;1") + 33 + 6] = '_'; },
       "sector 25: /SRC/MAIN.C_1: file identifier has no version ;1"},
      {"a record of 2 bytes at the end of a short extent",
       [&](std::string& i) {
         put_both32(i, pvd + 156 + 10, 70);
         i[20 * sector + 68] = 2;
       },
       "sector 20: / record at offset 68: has length 2 and identifier length 0"},
      {"a second primary descriptor's type", [&](std::string& i) { i[17 * sector] = 9; },
       "sector 17: volume descriptor set: unknown volume descriptor type 9"},
      {"the Volume Set Size's big-endian half", [&](std::string& i) { put_be16(i, pvd + 120 + 2, 2); },
       "sector 16: primary volume descriptor: Volume Set Size: both-byte halves disagree (1 and 2)"},
      {"a record's Data Length in its big-endian half",
       [&](std::string& i) { i[record_at(i, 21, "README.TXT;1") + 17] = 1; },
       "sector 21: /DOCS record at offset 68: Data Length: both-byte halves disagree (5000 and 4865)"},
      // README.TXT then reaches over /SRC and /SRC/SUB, the second overlap as well as the first.
      {"a file over two later extents", [&](std::string& i) { put_both32(i, record_at(i, 21, "README.TXT;1") + 10, 5 * sector); },
       "sector 26: directory /SRC/SUB: overlaps file /DOCS/README.TXT"},
  };
  for (const damage& c : cases) {
    std::string image = good;
    c.patch(image);
    image_check check = check_image_bytes(image);
    EXPECT_TRUE(reports(check, c.reported)) << c.what << ":\n" << all_problems(check);
    EXPECT_TRUE(check.readable) << c.what;
  }
}

// Sectors after the volume are none of it: the padding that a writer, a
// recorder or truncate adds is a note, whatever it holds; a volume that the
// image cuts short is a problem.
TEST(VolumeCheck, WhatFollowsTheVolumeIsANote) {
  const std::string good = example_image();  // 27 sectors
  // A volume whose last byte is data: one file of a whole sector, in sector 21 of 22.
  memory_file_services services;
  services.add_directory("src");
  services.add_file("src/DATA.BIN", std::string(sector, 'd'));
  ASSERT_EQ(run_tool({"-q", "src", "data_last", "out.iso"}, &services).status, 0);
  const std::string data_last = services.written["out.iso"];
  ASSERT_EQ(data_last.size(), 22 * sector);
  struct tail_case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string note;  // the one about the tail; empty when none is due
    bool sound;
  };
  const tail_case cases[] = {
      {"nothing after", [](std::string&) {}, "", true},
      {"truncate -s +300K", [](std::string& i) { i.append(150 * sector, '\0'); },
       "150 sectors after the volume, all zero: not part of it, and never read", true},
      {"one sector ending in data", [](std::string& i) { i.append(sector, '\0'); i.back() = 'x'; },
       "1 sector after the volume, not all zero: not part of it, and never read", true},
      {"a part of a sector", [](std::string& i) { i.append(100, '\0'); },
       "100 bytes after the volume, all zero: not part of it, and never read", true},
      {"sectors and a byte of data", [](std::string& i) { i.append(2 * sector, '\0'); i += 'x'; },
       "2 sectors and 1 byte after the volume, not all zero: not part of it, and never read", true},
      {"one sector short", [](std::string& i) { i.resize(26 * sector); }, "", false},
      {"zero sectors after a volume ending in data", [&](std::string& i) { i = data_last + std::string(2 * sector, '\0'); },
       "2 sectors after the volume, all zero: not part of it, and never read", true},
  };
  for (const tail_case& c : cases) {
    std::string image = good;
    c.change(image);
    image_check check = check_image_bytes(image);
    std::vector<std::string> tail_notes;
    for (const std::string& n : check.notes)
      if (n.find("after the volume") != std::string::npos) tail_notes.push_back(n);
    const std::string tail_note = "sector " + std::to_string(check.volume_sectors) + ": image: " + c.note;
    EXPECT_EQ(tail_notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{tail_note}) << c.what;
    EXPECT_EQ(check.ok(), c.sound) << c.what << ":\n" << all_problems(check);
    EXPECT_EQ(reports(check, "Volume Space Size 27 x 2048 is not the image length"), !c.sound) << c.what;
  }
}

// What the check cannot do is no problem of the image, and is told apart.
TEST(VolumeCheck, APartBeyondWhatTheCheckHoldsLeavesTheImageUnchecked) {
  std::string image = example_image();
  const std::size_t pvd = 16 * sector;
  put_both32(image, pvd + 80, 1u << 24);      // a volume that could hold it
  put_both32(image, pvd + 132, 300u << 20);  // path tables of 300 MiB
  image_check check = check_image_bytes(image);
  EXPECT_TRUE(check.readable);
  EXPECT_FALSE(check.ok());
  EXPECT_EQ(check.unchecked,
            "a part of 314572800 bytes at offset 36864 is more than the 268435456 bytes the check holds at once");
  EXPECT_EQ(check_image_bytes(example_image()).unchecked, "");
}

// A volume no torvex run makes: a chain of directories named D, one in
// another, `levels` deep counting the root, each in a sector of its own.
std::string chain_image(unsigned levels) {
  const uint32_t table_bytes = 10 * levels;  // the root's record, then one of 10 bytes for each D
  const auto table_sectors = static_cast<uint32_t>((table_bytes + sector - 1) / sector);
  const uint32_t l = 18, m = l + table_sectors, first_dir = m + table_sectors;
  std::string image((first_dir + levels) * sector, '\0');
  auto put_32 = [&](std::size_t at, uint32_t v, bool big) {
    for (std::size_t i = 0; i < 4; ++i) image[at + (big ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
  };
  auto put_record = [&](std::size_t at, uint32_t extent, char id) {
    image[at] = 34;
    put_both32(image, at + 2, extent);
    put_both32(image, at + 10, sector);
    const uint8_t date[7] = {101, 1, 1, 0, 0, 0, 0};
    std::memcpy(&image[at + 18], date, sizeof date);
    image[at + 25] = 2;
    put_le16(image, at + 28, 1);
    put_be16(image, at + 30, 1);
    image[at + 32] = 1;
    image[at + 33] = id;
  };
  const std::size_t pvd = 16 * sector;
  image[pvd] = 1;
  image.replace(pvd + 1, 6, "CD001\1");
  image.replace(pvd + 8, 64, 64, ' ');
  put_both32(image, pvd + 80, first_dir + levels);
  put_le16(image, pvd + 120, 1);
  put_be16(image, pvd + 122, 1);
  put_le16(image, pvd + 124, 1);
  put_be16(image, pvd + 126, 1);
  put_le16(image, pvd + 128, sector);
  put_be16(image, pvd + 130, sector);
  put_both32(image, pvd + 132, table_bytes);
  put_32(pvd + 140, l, false);
  put_32(pvd + 148, m, true);
  put_record(pvd + 156, first_dir, '\0');
  for (std::size_t at : {pvd + 813, pvd + 830, pvd + 847, pvd + 864}) image.replace(at, 16, 16, '0');
  image[pvd + 881] = 1;
  image.replace(17 * sector, 7, "\xff" "CD001\1");
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t extent = first_dir + level;
    for (bool big : {false, true}) {
      const std::size_t at = (big ? m : l) * sector + 10 * level;
      image[at] = 1;
      put_32(at + 2, extent, big);
      image[at + 6 + (big ? 1 : 0)] = static_cast<char>(std::max(level, 1u) & 0xff);
      image[at + 6 + (big ? 0 : 1)] = static_cast<char>(std::max(level, 1u) >> 8);
      image[at + 8] = level == 0 ? '\0' : 'D';
    }
    put_record(extent * sector, extent, '\0');
    put_record(extent * sector + 34, level == 0 ? extent : extent - 1, '\1');
    if (level + 1 < levels) put_record(extent * sector + 68, extent + 1, 'D');
  }
  return image;
}

// Only a hierarchy deeper than 255 levels is left unwalked; one of exactly
// 255 is checked in full, its one problem the first level too deep.
TEST(VolumeCheck, AChainOf255LevelsIsCheckedInFull) {
  const std::string too_deep = ": /D/D/D/D/D/D/D/D: lies 9 levels deep; Level 1 and DOS allow 8";
  struct chain_case {
    unsigned levels;
    std::size_t problems;  // the first of them the one about the ninth level
    const char* unchecked;
  };
  const chain_case cases[] = {
      {8, 0, ""},
      {9, 1, ""},
      {255, 1, ""},
      // The unwalked directory is missing from the hierarchy the path tables are held to.
      {256, 4, "directories more than 255 levels deep are not walked"},
  };
  for (const chain_case& c : cases) {
    image_listing check = check_image_bytes(chain_image(c.levels));
    EXPECT_TRUE(check.readable) << c.levels;
    ASSERT_EQ(check.problems.size(), c.problems) << c.levels << ":\n" << all_problems(check);
    if (c.problems > 0) {
      EXPECT_EQ(check.problems[0].substr(check.problems[0].find(':')), too_deep) << c.levels;
    }
    EXPECT_EQ(check.unchecked, c.unchecked) << c.levels;
    EXPECT_EQ(check.entries.size(), c.levels - 1) << c.levels;
  }
}

TEST(VolumeCheck, ReportsARecordCrossingASector) {
  // After '.' and '..', 45 records of 44 bytes end the root's first sector exactly.
  memory_file_services services;
  services.add_directory("src");
  for (int i = 0; i < 46; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "src/F%04d.DAT", i);
    services.add_file(name, "");
  }
  ASSERT_EQ(run_tool({"-q", "src", "full", "out.iso"}, &services).status, 0);
  std::string image = services.written["out.iso"];
  ASSERT_TRUE(check_image_bytes(image).ok()) << all_problems(check_image_bytes(image));
  std::size_t last = record_at(image, 20, "F0044.DAT;1");
  ASSERT_EQ(last, 20 * sector + 2048 - 44);
  image[last] = 46;
  EXPECT_TRUE(reports(check_image_bytes(image), "crosses a sector boundary"));
}

// A directory's extent is walked a piece at a time; the walk goes on from
// one piece to the next as if it were one.
TEST(VolumeCheck, WalksADirectoryLongerThanOnePiece) {
  memory_file_services services;
  services.add_directory("src");
  for (int i = 0; i < 30000; ++i) {  // 645 sectors of records: two pieces
    char name[16];
    std::snprintf(name, sizeof name, "src/F%05d.DAT", i);
    services.add_file(name, "");
  }
  ASSERT_EQ(run_tool({"-q", "src", "long", "out.iso"}, &services).status, 0);
  std::string image = services.written["out.iso"];
  image_listing sound = check_image_bytes(image);
  EXPECT_TRUE(sound.ok()) << all_problems(sound);
  EXPECT_EQ(sound.entries.size(), 30000u);
  EXPECT_EQ(sound.entries.back().path, "F29999.DAT;1");
  // The first record of the second piece, renamed to sort before the last
  // one of the first.
  image[(20 + 512) * sector + 33] = '0';
  image_check damaged = check_image_bytes(image);
  EXPECT_TRUE(reports(damaged, "sector 532: /0")) << all_problems(damaged);
  EXPECT_TRUE(reports(damaged, "is out of order or repeated after F")) << all_problems(damaged);
}

TEST(VolumeCheck, SurvivesTruncatedAndGarbledImages) {
  const std::string good = example_image();
  for (std::size_t length : {std::size_t{0}, std::size_t{100}, 17 * sector, 21 * sector, 26 * sector})
    EXPECT_FALSE(check_image_bytes(good.substr(0, length)).ok()) << length;
  // Every directory record claims the root's extent: no endless descent.
  std::string looping = good;
  put_both32(looping, record_at(looping, 20, "DOCS") + 2, 20);
  EXPECT_TRUE(reports(check_image_bytes(looping), "reuses the extent"));
}

TEST(VolumeCheck, TellsWhatReadersTakeAsNotesOnce) {
  memory_file_services services;
  services.add_directory("src");
  const uint16_t date = (21 << 9) | (2 << 5) | 3;  // 2001-02-03
  services.add_file("src/README", "r", 0, date);
  services.add_file("src/NOTES", "n", 0, date);
  services.add_file("src/A.TXT", "a", 0, date);
  ASSERT_EQ(run_tool({"-q", "src", "notes", "out.iso"}, &services).status, 0);
  image_check check = check_image_bytes(services.written["out.iso"]);
  EXPECT_TRUE(check.ok()) << all_problems(check);
  // The in-memory root has no date of its own and no stamp file; two names lack the full stop.
  const std::vector<std::string> notes = {
      "sector 20: /: recording date not set (month and day are zero); readers show their own",
      "sector 20: /NOTES: no full stop before the version (NAME;1 for NAME.;1); readers take it (and 1 more like it)"};
  EXPECT_EQ(check.notes, notes);
}

TEST(VolumeCheck, ReadsTheImageThroughTheFileServices) {
  memory_file_services services;
  services.add_directory("disc");
  services.add_file("disc/CD.ISO", example_image());
  use_file_services(&services);
  image_listing sound;
  image_check failed, absent;
  {
    file_image_source source("disc/CD.ISO");
    sound = list_image(source);
    services.read_error_at["disc/CD.ISO"] = 20 * sector + 100;
    failed = check_image(source);
    file_image_source missing("disc/NONE.ISO");
    absent = check_image(missing);
  }
  use_file_services(nullptr);

  EXPECT_TRUE(sound.ok()) << all_problems(sound);
  EXPECT_EQ(sound.entries.size(), 5u);
  EXPECT_EQ(services.open_handles(), 0);
  EXPECT_FALSE(failed.readable);
  EXPECT_FALSE(absent.readable);
  EXPECT_EQ(absent.problems, std::vector<std::string>{"sector 0: image: cannot be read"});
}

TEST(Findings, ListAtMost200ProblemsAndCountTheRest) {
  for (std::size_t count : {std::size_t{199}, std::size_t{200}, std::size_t{201}, std::size_t{205}}) {
    findings found;
    for (std::size_t i = 0; i < count; ++i) found.problem(static_cast<uint32_t>(i), "/F", "wrong");
    const std::vector<std::string>& lines = found.problems();
    EXPECT_EQ(found.problem_count(), count);
    EXPECT_EQ(lines.size(), std::min<std::size_t>(count, 201));
    EXPECT_EQ(lines.front(), "sector 0: /F: wrong");
    EXPECT_EQ(lines.back(), count <= 200 ? "sector " + std::to_string(count - 1) + ": /F: wrong"
                                         : "... and " + std::to_string(count - 200) + " further problems");
  }
}

struct identifier_case {
  const char* identifier;
  bool directory;
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

TEST(Level1Rules, Identifiers) {
  const identifier_case cases[] = {
      {"README.TXT;1", false, {}, {}},
      {"A;1", false, {}, {"no full stop before the version (NAME;1 for NAME.;1); readers take it"}},
      {"README.;1", false, {}, {}},
      {"_9.Z_0;1", false, {}, {}},
      {"DOCS", true, {}, {}},
      {"READ ME.TXT;1", false, {"identifier holds a space, which DOS cannot name"}, {}},
      {"readme.TXT;1", false, {"identifier holds lower-case letters, which are not d-characters"}, {}},
      {"A-B.T!;1", false, {"identifier holds '!' and '-', which are not d-characters"}, {}},
      // The bytes as they are: they are escaped where a line is printed.
      {"A\xe9.TXT;1", false, {"identifier holds '\xe9', which is not a d-character"}, {}},
      {"A\x1b.T\x7f;1", false, {"identifier holds '\x1b' and '\x7f', which are not d-characters"}, {}},
      {"LONGFILENAME.TEXT;1", false,
       {"name has 12 characters, Level 1 and DOS allow 8", "extension has 4 characters, Level 1 and DOS allow 3"}, {}},
      {"A.B.C;1", false, {"identifier holds more than one full stop"}, {}},
      {"README.TXT", false, {"file identifier has no version ;1"}, {}},
      {"README.TXT;2", false, {"file identifier has the version ;2, where DOS looks for ;1"}, {}},
      {".;1", false, {"identifier has neither name nor extension"}, {}},
      {"OLD.DIR", true, {"directory identifier holds a full stop"}, {}},
      {"DIRECTORY", true, {"name has 9 characters, Level 1 and DOS allow 8"}, {}},
      {"SUB;1", true, {"identifier holds ';', which is not a d-character"}, {}},
      // DOS opens a device for these, whatever the extension.
      {"CON.;1", false, {"CON is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"AUX.TXT;1", false, {"AUX is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"PRN.DOC;1", false, {"PRN is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"NUL.;1", false, {"NUL is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"COM1", true, {"COM1 is the name of a DOS device, which DOS opens in place of the directory"}, {}},
      {"COM9.BAT;1", false, {"COM9 is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"LPT1.TXT;1", false, {"LPT1 is the name of a DOS device, which DOS opens in place of the file"}, {}},
      {"LPT9;1", false, {"LPT9 is the name of a DOS device, which DOS opens in place of the file"},
       {"no full stop before the version (NAME;1 for NAME.;1); readers take it"}},
      {"COM10.TXT;1", false, {}, {}},
      {"COM0.TXT;1", false, {}, {}},
      {"CONSOLE.TXT;1", false, {}, {}},
  };
  for (const identifier_case& c : cases) {
    std::vector<std::string> problems, notes;
    for (const rule_finding& f : identifier_findings(c.identifier, c.directory))
      (f.note ? notes : problems).push_back(f.text);
    EXPECT_EQ(problems, c.problems) << c.identifier;
    EXPECT_EQ(notes, c.notes) << c.identifier;
  }
}

// What DOS takes in a name and torvex -m may write (punctuation, bytes above
// 0x7F) is flagged, for a check with -m to accept; the space and the
// punctuation DOS does not take, lower case, control bytes, a second full
// stop and a device's name stay problems with -m.
TEST(Level1Rules, TheBytesTorvexMWritesAreFlaggedForM) {
  struct flag_case {
    const char* identifier;
    bool directory;
    std::vector<std::string> accepted_with_m;
    std::vector<std::string> problems_with_m;
  };
  const flag_case cases[] = {
      {"A-B.TXT;1", false, {"identifier holds '-', which is not a d-character"}, {}},
      {"NEW-DIR", true, {"identifier holds '-', which is not a d-character"}, {}},
      {"MY FILE;1", false, {}, {"identifier holds a space, which DOS cannot name"}},
      {"CAF\xe9~1.T&T;1", false, {"identifier holds '&', '~' and '\xe9', which are not d-characters"}, {}},
      {"!#$%&'(.)-@;1", false,
       {"identifier holds '!', '#', '$', '%', '&', ''', '(', ')', '-' and '@', which are not d-characters"}, {}},
      {"`{}~^_;1", false, {"identifier holds '^', '`', '{', '}' and '~', which are not d-characters"}, {}},
      {"A*B?.\"/:;1", false, {}, {"identifier holds '\"', '*', '/', ':' and '?', which are not d-characters"}},
      {"A+B,=.[\\];1", false, {}, {"identifier holds '+', ',', '=', '[', '\\' and ']', which are not d-characters"}},
      {"<|>", true, {}, {"identifier holds '<', '>' and '|', which are not d-characters"}},
      {"A-B.TX ;1", false, {"identifier holds '-', which is not a d-character"},
       {"identifier holds a space, which DOS cannot name"}},
      {"CON.T-T;1", false, {"identifier holds '-', which is not a d-character"},
       {"CON is the name of a DOS device, which DOS opens in place of the file"}},
      {"A-\x1b.TXT;1", false, {"identifier holds '-', which is not a d-character"},
       {"identifier holds '\x1b', which is not a d-character"}},
      {"a-b.TXT;1", false, {"identifier holds '-', which is not a d-character"},
       {"identifier holds lower-case letters, which are not d-characters"}},
      {"A.B.C-;1", false, {"identifier holds '-', which is not a d-character"},
       {"identifier holds more than one full stop"}},
      {"README.TXT;1", false, {}, {}},
  };
  for (const flag_case& c : cases) {
    std::vector<std::string> accepted, problems;
    for (const rule_finding& f : identifier_findings(c.identifier, c.directory))
      if (!f.note) (f.punctuation ? accepted : problems).push_back(f.text);
    EXPECT_EQ(accepted, c.accepted_with_m) << c.identifier;
    EXPECT_EQ(problems, c.problems_with_m) << c.identifier;
  }
}

TEST(Level1Rules, RecordDates) {
  struct date_case {
    uint8_t date[7];
    const char* problem;  // empty when sound
    bool note;
  };
  const date_case cases[] = {
      {{101, 2, 3, 4, 5, 6, 0}, "", false},
      {{80, 1, 1, 0, 0, 0, 0}, "", false},
      {{207, 12, 31, 23, 59, 58, 0}, "", false},
      {{100, 2, 29, 0, 0, 0, 0}, "", false},  // 2000 is a leap year
      {{99, 2, 29, 0, 0, 0, 0}, "recording date 1999-02-29 00:00:00 is not a date", false},
      {{101, 13, 1, 0, 0, 0, 0}, "recording date 2001-13-01 00:00:00 is not a date", false},
      {{101, 4, 31, 0, 0, 0, 0}, "recording date 2001-04-31 00:00:00 is not a date", false},
      {{101, 1, 1, 24, 0, 0, 0}, "recording date 2001-01-01 24:00:00 is not a date", false},
      {{101, 1, 1, 0, 60, 0, 0}, "recording date 2001-01-01 00:60:00 is not a date", false},
      {{101, 1, 1, 0, 0, 60, 0}, "recording date 2001-01-01 00:00:60 is not a date", false},
      {{101, 1, 1, 0, 0, 0, 53}, "recording date 2001-01-01 00:00:00 +13:15 is not a date", false},
      {{101, 1, 1, 0, 0, 0, 0xcf}, "recording date 2001-01-01 00:00:00 -12:15 is not a date", false},
      {{101, 1, 1, 0, 0, 0, 0xd0}, "", false},  // -12 hours
      {{148, 0, 0, 0, 0, 0, 0}, "", true},      // never set
      {{0, 0, 0, 0, 0, 0, 0}, "", true},
  };
  for (const date_case& c : cases) {
    std::vector<rule_finding> found = record_date_findings(c.date);
    const std::string text = found.empty() ? "" : found.front().text;
    EXPECT_LE(found.size(), 1u);
    EXPECT_EQ(c.note ? "" : text, c.problem) << int{c.date[0]} << "-" << int{c.date[1]} << "-" << int{c.date[2]};
    EXPECT_EQ(!found.empty() && found.front().note, c.note) << text;
  }
}

// One printer for every date the check shows: the image's and the source's
// side by side, and a date that is wrong.
TEST(Level1Rules, DateText) {
  struct text_case {
    uint8_t date[7];
    const char* text;
  };
  const text_case cases[] = {
      {{127, 1, 1, 21, 51, 18, 0}, "2027-01-01 21:51:18"},
      {{127, 1, 1, 21, 51, 18, 4}, "2027-01-01 21:51:18 +01:00"},
      {{127, 1, 1, 21, 51, 18, 0xfe}, "2027-01-01 21:51:18 -00:30"},
      {{127, 1, 1, 21, 51, 18, 0xcf}, "2027-01-01 21:51:18 -12:15"},
      {{80, 12, 31, 0, 0, 0, 53}, "1980-12-31 00:00:00 +13:15"},
      {{255, 0, 9, 0, 0, 0, 0}, "2155-00-09 00:00:00"},  // a day without a month is set, and wrong
      {{0, 1, 0, 0, 0, 0, 0}, "1900-01-00 00:00:00"},
      // Not set, whatever the year and the offset say: the same test as the rules' note.
      {{0, 0, 0, 0, 0, 0, 0}, "not set"},
      {{148, 0, 0, 0, 0, 0, 4}, "not set"},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(record_date_text(c.date), c.text);
    EXPECT_EQ(record_date_unset(c.date), std::string(c.text) == "not set") << c.text;
    const std::vector<rule_finding> found = record_date_findings(c.date);
    EXPECT_EQ(!found.empty() && found.front().note, record_date_unset(c.date)) << c.text;
  }
}

TEST(Level1Rules, DescriptorDates) {
  auto problem = [](const std::string& digits, uint8_t offset) {
    uint8_t date[17];
    std::memcpy(date, digits.data(), 16);
    date[16] = offset;
    return descriptor_date_problem(date);
  };
  EXPECT_EQ(problem("0000000000000000", 0), "");
  EXPECT_EQ(problem("2024063012000000", 0), "");
  EXPECT_EQ(problem("2024022923595999", 52), "");
  EXPECT_EQ(problem("2023022912000000", 0), "\"2023022912000000\" is neither a date nor \"not specified\"");
  EXPECT_EQ(problem("0000000000000000", 4), "\"0000000000000000\" +01:00 is neither a date nor \"not specified\"");
  EXPECT_EQ(problem("2024 63012000000", 0), "\"2024 63012000000\" is neither a date nor \"not specified\"");
  EXPECT_EQ(problem("2024063025000000", 0), "\"2024063025000000\" is neither a date nor \"not specified\"");
}

}  // namespace
