// The in-memory file services: DOS search semantics, and the faults the
// other tests rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/memory/memory_services.h"

namespace {

std::vector<std::string> search(memory_file_services& services, const char* pattern, uint8_t mask) {
  std::vector<std::string> names;
  search_record record;
  if (services.find_first(pattern, mask, record) != dos_ok) return names;
  do names.emplace_back(record.name);
  while (services.find_next(record) == dos_ok);
  return names;
}

// Every combination of the four bits that a search tests.
struct selection_case {
  uint8_t attribute;
  bool by_file_mask;       // mask 0x02: ordinary and hidden files
  bool by_directory_mask;  // mask 0x10: ordinary files and plain directories
};

const selection_case selection_cases[] = {
    {0x00, true, true},    // ordinary file
    {0x02, true, false},   // hidden
    {0x04, false, false},  // system
    {0x06, false, false},  // hidden system
    {0x08, false, false},  // volume label
    {0x0A, false, false},
    {0x0C, false, false},
    {0x0E, false, false},
    {0x10, false, true},   // directory
    {0x12, false, false},  // hidden directory
    {0x14, false, false},  // system directory
    {0x16, false, false},
    {0x18, false, false},
    {0x1A, false, false},
    {0x1C, false, false},
    {0x1E, false, false},
};

std::string entry_name(char prefix, uint8_t attribute) {
  char name[8];
  std::snprintf(name, sizeof name, "%c%02X", prefix, attribute);
  return name;
}

TEST(MemoryServices, MasksSelectAsDosDoes) {
  memory_file_services services;
  services.add_directory("SRC");
  std::vector<std::string> by_file_mask, by_directory_mask;
  for (const selection_case& c : selection_cases) {
    // Read-only and archive never change the outcome.
    for (uint8_t extra : {uint8_t{0}, uint8_t{attr_read_only | attr_archive}}) {
      std::string name = entry_name(extra != 0 ? 'R' : 'E', c.attribute);
      services.add_bare_entry("SRC/" + name, static_cast<uint8_t>(c.attribute | extra));
      if (c.by_file_mask) by_file_mask.push_back(name);
      if (c.by_directory_mask) by_directory_mask.push_back(name);
      SCOPED_TRACE(name);
      EXPECT_EQ(mask_selects(attr_hidden, static_cast<uint8_t>(c.attribute | extra)), c.by_file_mask);
      EXPECT_EQ(mask_selects(attr_directory, static_cast<uint8_t>(c.attribute | extra)), c.by_directory_mask);
    }
  }
  EXPECT_EQ(search(services, "SRC/*.*", attr_hidden), by_file_mask);
  EXPECT_EQ(search(services, "SRC/*.*", attr_directory), by_directory_mask);
  EXPECT_EQ(by_file_mask, (std::vector<std::string>{"E00", "R00", "E02", "R02"}));
  EXPECT_EQ(by_directory_mask, (std::vector<std::string>{"E00", "R00", "E10", "R10"}));
}

TEST(MemoryServices, SubdirectoryHoldsDotAndDotDotForTheDirectoryMask) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_directory("SRC/SUB");
  services.add_file("SRC/SUB/ZED.TXT", "z");
  services.add_directory("SRC/SUB/HIDDEN", attr_directory | attr_hidden);
  services.add_directory("SRC/SUB/INNER");
  services.add_file("SRC/SUB/ALPHA", "a", attr_hidden);
  // The directory's own order, not the names' order.
  EXPECT_EQ(search(services, "SRC/SUB/*.*", attr_directory),
            (std::vector<std::string>{".", "..", "ZED.TXT", "INNER"}));
  EXPECT_EQ(search(services, "SRC/SUB/*.*", attr_hidden), (std::vector<std::string>{"ZED.TXT", "ALPHA"}));
  // The source directory itself is a top directory, without the two.
  EXPECT_EQ(search(services, "SRC/*.*", attr_directory), std::vector<std::string>{"SUB"});
}

// As DOS does, a pattern without wildcards names one entry, in any letter
// case; "DIR/." is the directory's own '.' entry, which a drive's root lacks.
TEST(MemoryServices, PatternWithoutWildcardsNamesOneEntry) {
  memory_file_services services;
  services.add_directory("SRC", attr_directory, 0x1E2F, 0x7BE5);
  services.add_directory("SRC/SUB", attr_directory, 0x2021, 0x0001);
  services.add_file("SRC/A.TXT", "a");
  services.add_file("SRC/B.TXT", "b");
  services.add_directory("DRIVE");
  services.add_file("DRIVE/C.TXT", "c");
  struct row {
    const char* pattern;
    uint8_t mask;
    std::vector<std::string> found;
    uint16_t date;
  };
  const row rows[] = {
      {"SRC/.", attr_directory, {"."}, 0x1E2F},
      {"SRC/SUB/.", attr_directory, {"."}, 0x2021},
      {"SRC/b.txt", attr_hidden, {"B.TXT"}, 0},
      {"SRC/SUB", attr_directory, {"SUB"}, 0x2021},
      {"SRC/SUB", attr_hidden, {}, 0},  // the mask still selects
      {"SRC/NONE", attr_hidden, {}, 0},
      {"DRIVE/.", attr_directory, {}, 0},
      {"DRIVE/*.*", attr_directory, {"C.TXT"}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(search(services, r.pattern, r.mask), r.found);
    search_record record;
    if (services.find_first(r.pattern, r.mask, record) == dos_ok) {
      EXPECT_EQ(record.date, r.date);
    }
  }
  // A dated top directory holds its '.' and '..' in a search of it too.
  EXPECT_EQ(search(services, "SRC/*.*", attr_directory),
            (std::vector<std::string>{".", "..", "SUB", "A.TXT", "B.TXT"}));
}

TEST(MemoryServices, RecordCarriesTheEntrysFigures) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_file("SRC/A.TXT", "12345", attr_hidden | attr_archive, 0x1E2F, 0x7BE5);
  search_record record;
  ASSERT_EQ(services.find_first("SRC/*.*", attr_hidden, record), dos_ok);
  EXPECT_STREQ(record.name, "A.TXT");
  EXPECT_EQ(record.attribute, attr_hidden | attr_archive);
  EXPECT_EQ(record.date, 0x1E2F);
  EXPECT_EQ(record.time, 0x7BE5);
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(services.find_next(record), dos_no_more_files);
  EXPECT_EQ(services.find_next(record), dos_no_more_files);
}

TEST(MemoryServices, SearchOutcomes) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_directory("SRC/EMPTY");
  services.add_directory("SRC/LOCKED");
  services.add_bare_entry("SRC/VOLUME", attr_volume_label);
  services.search_error["SRC/LOCKED"] = dos_access_denied;
  search_record record;
  EXPECT_EQ(services.find_first("NOWHERE/*.*", attr_hidden, record), dos_path_not_found);
  EXPECT_EQ(services.find_first("SRC/LOCKED/*.*", attr_directory, record), dos_access_denied);
  EXPECT_EQ(services.find_first("SRC/EMPTY/*.*", attr_hidden, record), dos_no_more_files);
  EXPECT_EQ(services.find_first("SRC/*.*", attr_hidden, record), dos_no_more_files);  // only a label
}

TEST(MemoryServices, SearchesOpenAtOnceKeepTheirOwnPlace) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_directory("SRC/ONE");
  services.add_file("SRC/ONE/X", "x");
  services.add_directory("SRC/TWO");
  search_record outer, inner;
  ASSERT_EQ(services.find_first("SRC/*.*", attr_directory, outer), dos_ok);
  EXPECT_STREQ(outer.name, "ONE");
  ASSERT_EQ(services.find_first("SRC/ONE/*.*", attr_hidden, inner), dos_ok);
  EXPECT_STREQ(inner.name, "X");
  EXPECT_EQ(services.find_next(inner), dos_no_more_files);
  ASSERT_EQ(services.find_next(outer), dos_ok);
  EXPECT_STREQ(outer.name, "TWO");
}

TEST(MemoryServices, ReadsAreShortOnlyAtTheEndAndFailWhereTold) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_file("SRC/A", "abcde");
  services.add_file("SRC/B", "0123456789");
  services.read_error_at["SRC/B"] = 6;
  EXPECT_LT(services.open_read("SRC/NONE"), 0);

  uint8_t buffer[16];
  dos_handle a = services.open_read("SRC/A");
  ASSERT_GE(a, 0);
  EXPECT_EQ(services.read_handle(a, buffer, 16), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");
  EXPECT_EQ(services.read_handle(a, buffer, 16), 0);

  dos_handle b = services.open_read("SRC/B");
  EXPECT_EQ(services.read_handle(b, buffer, 4), 4);
  EXPECT_LT(services.read_handle(b, buffer, 4), 0);  // would reach offset 6
  EXPECT_EQ(services.opened, (std::vector<std::string>{"SRC/A", "SRC/B"}));
  EXPECT_EQ(services.open_handles(), 2);
  EXPECT_EQ(services.close_handle(a), 0);
  EXPECT_EQ(services.close_handle(b), 0);
  EXPECT_LT(services.close_handle(b), 0);  // already closed
  EXPECT_EQ(services.open_handles(), 0);

  // A sparse file is searched at its size and reads as that many zero bytes.
  services.add_sparse_file("SRC/SPARSE", 20);
  search_record record;
  ASSERT_EQ(services.find_first("SRC/SPARSE", attr_hidden, record), dos_ok);
  EXPECT_EQ(record.size, 20u);
  dos_handle sparse = services.open_read("SRC/SPARSE");
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(services.read_handle(sparse, buffer, 16), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), std::string(16, '\0'));
  EXPECT_EQ(services.read_handle(sparse, buffer, 16), 4);
  EXPECT_EQ(services.read_handle(sparse, buffer, 16), 0);
  EXPECT_EQ(services.close_handle(sparse), 0);
}

TEST(MemoryServices, ImageFaults) {
  memory_file_services services;
  services.add_directory("SRC");
  services.add_file("SRC/A", "abc");
  services.write_capacity = 6;
  services.fail_close = true;

  dos_handle image = services.create_file("IMG.ISO");
  ASSERT_GE(image, 0);
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(services.write_handle(image, bytes, 4), 4);
  EXPECT_EQ(services.write_handle(image, bytes, 4), 2);  // stores fewer than asked
  EXPECT_EQ(services.write_handle(image, bytes, 4), 0);
  EXPECT_EQ(services.written["IMG.ISO"], std::string("\x01\x02\x03\x04\x01\x02", 6));
  EXPECT_EQ(services.write_sizes, (std::vector<uint32_t>{4, 4, 4}));

  dos_handle source = services.open_read("SRC/A");
  EXPECT_LT(services.write_handle(source, bytes, 1), 0);  // a source is not written
  uint8_t buffer[4];
  EXPECT_LT(services.read_handle(image, buffer, 1), 0);  // nor the image read
  EXPECT_EQ(services.close_handle(source), 0);           // only the image's close fails
  EXPECT_LT(services.close_handle(image), 0);
  EXPECT_EQ(services.closes, 2);

  // Creating again cuts the image to nothing; a refused creation gives no handle.
  services.fail_close = false;
  services.write_capacity = -1;
  dos_handle again = services.create_file("IMG.ISO");
  EXPECT_EQ(services.written["IMG.ISO"], "");
  EXPECT_EQ(services.close_handle(again), 0);
  services.fail_create = true;
  EXPECT_LT(services.create_file("OTHER.ISO"), 0);
  EXPECT_EQ(services.written.count("OTHER.ISO"), 0u);
}

TEST(MemoryServices, RefusesEntriesNoDosSearchWouldYield) {
  memory_file_services services;
  services.add_directory("SRC");
  EXPECT_THROW(services.add_file("SRC/LONGFILENAME.TXT", ""), std::invalid_argument);
  EXPECT_THROW(services.add_file("SRC/A.B.C", ""), std::invalid_argument);
  EXPECT_THROW(services.add_file("MISSING/A.TXT", ""), std::invalid_argument);
}

}  // namespace
