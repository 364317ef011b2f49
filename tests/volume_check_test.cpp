// Our ISO 9660 checker: a sound image from a whole run passes, and each kind
// of damage patched into a copy is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "support/image_bytes.h"
#include "support/run_capture.h"

namespace {

constexpr std::size_t sector = 2048;

// root { DOCS { README.TXT 5000 bytes }, SRC { MAIN.C 0 bytes, SUB { } } }
std::string example_image() {
  memory_file_services services;
  services.add_directory("src");
  services.add_directory("src/DOCS");
  services.add_directory("src/SRC");
  services.add_directory("src/SRC/SUB");
  services.add_file("src/DOCS/README.TXT", std::string(5000, 'r'));
  services.add_file("src/SRC/MAIN.C", "");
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

TEST(IsoChecker, ReadsTheExampleVolume) {
  std::string image = example_image();
  image_check check = check_image_bytes(image);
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

struct damage {
  const char* what;
  std::function<void(std::string&)> patch;
  const char* reported;
};

TEST(IsoChecker, ReportsEachKindOfDamage) {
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
       "overlaps"},
  };
  for (const damage& c : cases) {
    std::string image = good;
    c.patch(image);
    image_check check = check_image_bytes(image);
    EXPECT_TRUE(reports(check, c.reported)) << c.what << ":\n" << all_problems(check);
  }
}

TEST(IsoChecker, ReportsARecordCrossingASector) {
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

TEST(IsoChecker, SurvivesTruncatedAndGarbledImages) {
  const std::string good = example_image();
  for (std::size_t length : {std::size_t{0}, std::size_t{100}, 17 * sector, 21 * sector, 26 * sector})
    EXPECT_FALSE(check_image_bytes(good.substr(0, length)).ok()) << length;
  // Every directory record claims the root's extent: no endless descent.
  std::string looping = good;
  put_both32(looping, record_at(looping, 20, "DOCS") + 2, 20);
  EXPECT_TRUE(reports(check_image_bytes(looping), "reuses the extent"));
}

}  // namespace
