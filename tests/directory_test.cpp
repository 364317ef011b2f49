// Directory records, directory extents and the placing of file data.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/forwarding_services.h"
#include "support/layout_fixture.h"

using namespace layout;

namespace {

// The bytes depend on position and seed alone, so a test can rebuild the expected content instead
// of keeping it. The i / 251 term stops the pattern from repeating every 256 bytes: with seed 1,
// byte 0 is 7 and byte 2048 is 15. Data copied from the wrong sector or from another file
// therefore shows up in a comparison.
std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// root { DOCS { README.TXT, 5000 bytes }, SRC { MAIN.C, 0 bytes; SUB { } } }
struct worked_example : tree {
  // Siblings stay in the order in which they are added here, and the expected extents and records
  // below rely on that order.
  tree_node& docs = dir(root, "DOCS");
  tree_node& src = dir(root, "SRC");
  tree_node& readme = file(docs, "README", "TXT", pattern_bytes(5000, 1));
  tree_node& main_c = file(src, "MAIN", "C", "");
  tree_node& sub = dir(src, "SUB");
};

// Forwards to the in-memory services and notes every read request.
class read_log final : public forwarding_services {
 public:
  // The log keeps a reference to inner through its base class, so the in-memory services must
  // outlive it.
  explicit read_log(memory_file_services& inner) : forwarding_services(inner) {}
  std::map<std::string, std::vector<uint16_t>> reads;  // path -> counts asked

  // The path is noted only when the open succeeded. A handle number that is used again overwrites
  // the older entry, so later reads are booked to the file that holds the number now.
  dos_handle open_read(const char* path) override {
    dos_handle handle = forwarding_services::open_read(path);
    if (handle >= 0) paths_[handle] = path;
    return handle;
  }
  // The count is booked before the call and is the number of bytes asked for, not the number
  // delivered, so a short or failing read is logged like a full one.
  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    reads[paths_[handle]].push_back(count);
    return forwarding_services::read_handle(handle, buffer, count);
  }

 private:
  std::map<dos_handle, std::string> paths_;
};

}  // namespace

TEST(directory_area, worked_example_lays_out_sectors_20_to_26) {
  worked_example t;
  const std::string& image = t.make_image();

  // The 20 sectors ahead of the root are fixed, then each directory extent is followed by the data
  // of its own files: DOCS at 21, README.TXT in 22 to 24, SRC at 25 and SUB at 26.
  ASSERT_EQ(image.size(), 27u * sector_size);
  EXPECT_EQ(volume_sectors, 27u);
  EXPECT_EQ(root.extent, 20u);
  EXPECT_EQ(t.docs.extent, 21u);
  EXPECT_EQ(t.readme.extent, 22u);
  EXPECT_EQ(t.src.extent, 25u);
  // MAIN.C is empty and uses up no sector, so its extent is the next free one, 26, and SUB begins
  // at the same place.
  EXPECT_EQ(t.main_c.extent, 26u);
  EXPECT_EQ(t.main_c.size, 0u);
  EXPECT_EQ(t.sub.extent, 26u);
  for (const tree_node* d : {&root, &t.docs, &t.src, &t.sub}) EXPECT_EQ(d->size, 2048u) << d->name;

  EXPECT_EQ(file_count, 2u);
  EXPECT_EQ(file_bytes, 5000u);
  // 5000 bytes need three sectors, 6144 bytes, which leaves 1144 unused.
  EXPECT_EQ(slack_bytes, 1144u);
  EXPECT_EQ(dir_count, 4u);
  EXPECT_EQ(dir_bytes, 8192u);
  // The figures must account for the whole volume: 5000 + 1144 + 8192 + 40960 = 55296 = 27 * 2048.
  // The last term on the left covers the 20 sectors ahead of the root.
  EXPECT_EQ(file_bytes + slack_bytes + dir_bytes + 2048u * root.extent, 2048u * volume_sectors);

  // A record is 33 bytes plus the identifier, rounded up to an even length: DOCS gives 37 and so
  // 38, README.TXT;1 gives 45 and so 46.
  struct expected_record {
    uint8_t length;
    const char* id;
    uint32_t extent;
    uint32_t size;
    uint8_t flags;
  };
  struct expected_extent {
    uint32_t sector;
    std::vector<expected_record> records;
  };
  // The identifiers of '.' and '..' are single bytes with the values 0 and 1, not text. The table
  // below holds pointers into these two strings, so they have to live as long as it does.
  const std::string self(1, '\0'), parent(1, '\1');
  // In each extent the second record points to the parent: SUB's names sector 25, where SRC lies,
  // and the root's names the root itself.
  const expected_extent extents[] = {
      {20, {{34, self.c_str(), 20, 2048, 2}, {34, parent.c_str(), 20, 2048, 2},
            {38, "DOCS", 21, 2048, 2}, {36, "SRC", 25, 2048, 2}}},
      {21, {{34, self.c_str(), 21, 2048, 2}, {34, parent.c_str(), 20, 2048, 2},
            {46, "README.TXT;1", 22, 5000, 0}}},
      {25, {{34, self.c_str(), 25, 2048, 2}, {34, parent.c_str(), 20, 2048, 2},
            {42, "MAIN.C;1", 26, 0, 0}, {36, "SUB", 26, 2048, 2}}},
      {26, {{34, self.c_str(), 26, 2048, 2}, {34, parent.c_str(), 25, 2048, 2}}},
  };
  for (const expected_extent& e : extents) {
    SCOPED_TRACE("extent at sector " + std::to_string(e.sector));
    std::vector<dir_record> got = read_records(image, e.sector, 2048);
    ASSERT_EQ(got.size(), e.records.size());
    // Tracks where the next record has to begin. It starts at the extent and grows by each
    // record's length, so a gap or an overlap fails at the record where it occurs.
    std::size_t next = static_cast<std::size_t>(e.sector) * sector_size;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const expected_record& want = e.records[i];
      EXPECT_EQ(got[i].offset, next) << "records follow one another";
      EXPECT_EQ(got[i].length, want.length);
      // strlen would give 0 for the identifier that is a single zero byte, so that case is given
      // its length of 1 by hand.
      EXPECT_EQ(got[i].id, std::string(want.id, want.id[0] == '\0' ? 1 : std::strlen(want.id)));
      EXPECT_EQ(got[i].extent, want.extent);
      EXPECT_EQ(got[i].size, want.size);
      EXPECT_EQ(got[i].flags, want.flags);
      next += got[i].length;
    }
    // After the last record, next stands at the end of the used part, and the rest of the sector
    // has to be zero.
    EXPECT_TRUE(all_zero(image, next, (e.sector + 1u) * sector_size));
  }

  // README.TXT fills sectors 22 to 24, then zero up to SRC's extent.
  EXPECT_EQ(image.substr(22u * sector_size, 5000), pattern_bytes(5000, 1));
  EXPECT_TRUE(all_zero(image, 22u * sector_size + 5000, 25u * sector_size));
}

TEST(directory_record, identifiers_and_lengths_by_kind) {
  // The lengths cover odd and even identifiers. A directory has its bare name, while a file gets
  // ";1" and has a dot only when there is an extension: README;1 is 8 bytes, 41 with the fixed
  // part, and so 42.
  struct identifier_case {
    const char* name;
    const char* ext;
    bool directory;
    const char* id;
    uint8_t length;
  };
  const identifier_case cases[] = {
      {"A", "", true, "A", 34},           {"AB", "", true, "AB", 36},
      {"ABC", "", true, "ABC", 36},       {"ABCD", "", true, "ABCD", 38},
      {"ABCDE", "", true, "ABCDE", 38},   {"ABCDEF", "", true, "ABCDEF", 40},
      {"ABCDEFG", "", true, "ABCDEFG", 40}, {"ABCDEFGH", "", true, "ABCDEFGH", 42},
      {"A", "", false, "A;1", 36},        {"README", "", false, "README;1", 42},
      {"README", "TXT", false, "README.TXT;1", 46}, {"A", "B", false, "A.B;1", 38},
      {"ABCDEFGH", "IJK", false, "ABCDEFGH.IJK;1", 48},
  };
  for (const identifier_case& c : cases) {
    SCOPED_TRACE(c.id);
    tree t;
    tree_node& n = c.directory ? t.dir(root, c.name) : t.file(root, c.name, c.ext, "x");
    const std::string& image = t.make_image();
    std::vector<dir_record> got = read_records(image, root.extent, root.size);
    // Two records for '.' and '..', then the one under test at index 2.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].id, c.id);
    EXPECT_EQ(got[2].length, c.length);
    EXPECT_EQ(got[2].length % 2, 0);
    EXPECT_EQ(got[2].flags, n.flags);
    std::size_t at = got[2].offset;
    EXPECT_EQ(byte_at(image, at + 1), 0) << "extended attribute record length";
    EXPECT_EQ(byte_at(image, at + 24), 0) << "offset from Greenwich";
    EXPECT_EQ(byte_at(image, at + 26), 0) << "file unit size";
    EXPECT_EQ(byte_at(image, at + 27), 0) << "interleave gap";
    EXPECT_EQ(both16_at(image, at + 28), 1) << "volume sequence number";
    // Byte 32 holds the identifier's length without the padding, and the identifier itself begins
    // at byte 33.
    EXPECT_EQ(byte_at(image, at + 32), std::strlen(c.id));
    // An even identifier after 33 fixed bytes ends on an odd length, so one zero byte follows it.
    // An odd identifier needs none, and the byte after it already belongs to the next record.
    if (std::strlen(c.id) % 2 == 0) {
      EXPECT_EQ(byte_at(image, at + 33 + std::strlen(c.id)), 0);
    }
  }
}

TEST(directory_record, date_bytes_and_flags) {
  tree t;
  root.stamp = {};  // no stamp file
  struct stamp_case {
    const char* name;
    date_time stamp;
    uint8_t flags;
    // The year is stored as years since 1900 in one byte, so 1980 becomes 80 and 2107 becomes 207.
    uint8_t year_byte;
  };
  // The last case has a month of 15, an hour of 31, a minute of 63 and a second of 62, the largest
  // values the packed DOS date and time fields can hold. They must reach the record unchanged,
  // neither corrected nor refused.
  const stamp_case cases[] = {
      {"Y1980", stamp_of(1980, 1, 1, 0, 0, 0), 0, 80},
      {"Y1999", stamp_of(1999, 12, 31, 23, 59, 58), 1, 99},
      {"Y2000", stamp_of(2000, 2, 29, 12, 30, 2), 0, 100},
      {"Y2107", stamp_of(2107, 15, 31, 31, 63, 62), 1, 207},
  };
  for (const stamp_case& c : cases) t.file(root, c.name, "", "data", c.flags, c.stamp);
  tree_node& d = t.dir(root, "ZDIR", stamp_of(2001, 6, 7, 8, 9, 10));
  const std::string& image = t.make_image();

  std::vector<dir_record> got = read_records(image, root.extent, root.size);
  ASSERT_EQ(got.size(), 2u + std::size(cases) + 1u);
  const uint8_t unset[7] = {0, 0, 0, 0, 0, 0, 0};  // a root never dated: "not specified"
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::vector<uint8_t>(got[i].date, got[i].date + 7), std::vector<uint8_t>(unset, unset + 7));
    EXPECT_EQ(got[i].flags, 2);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const stamp_case& c = cases[i];
    SCOPED_TRACE(c.name);
    const dir_record& r = got[2 + i];
    // The seventh byte, the offset from Greenwich, is zero whatever the stamp.
    const uint8_t want[7] = {c.year_byte, c.stamp.month, c.stamp.day, c.stamp.hour,
                             c.stamp.minute, c.stamp.second, 0};
    EXPECT_EQ(std::vector<uint8_t>(r.date, r.date + 7), std::vector<uint8_t>(want, want + 7));
    EXPECT_EQ(r.flags, c.flags);
  }
  EXPECT_EQ(got.back().flags, 2);
  // ZDIR was added last and so has the last record; 2001 - 1900 = 101.
  EXPECT_EQ(got.back().date[0], 101);

  // A directory's own '.' carries its stamp, its '..' the root's.
  std::vector<dir_record> own = read_records(image, d.extent, d.size);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(own[0].date, own[0].date + 7),
            std::vector<uint8_t>(got.back().date, got.back().date + 7));
  // The root was left without a date, so the year byte of ZDIR's '..' is 0 although ZDIR itself is
  // dated.
  EXPECT_EQ(own[1].date[0], 0);
}

TEST(directory_record, roots_parent_record_differs_from_its_own_only_in_the_identifier) {
  tree t;
  root.stamp = stamp_of(1997, 3, 4, 5, 6, 8);
  t.file(root, "A", "TXT", "abc");
  const std::string& image = t.make_image();
  std::size_t self = static_cast<std::size_t>(root.extent) * sector_size;
  // Both records are 34 bytes long, 33 fixed and a one-byte identifier, so the second begins right
  // behind the first.
  std::string dot = image.substr(self, 34);
  std::string dotdot = image.substr(self + 34, 34);
  EXPECT_EQ(dot[33], '\0');
  EXPECT_EQ(dotdot[33], '\1');
  // With the identifier byte made equal, one comparison covers all the other fields, including
  // those this test does not name.
  dotdot[33] = '\0';
  EXPECT_EQ(dot, dotdot);
  // The extent stands at byte 2 and the size at byte 10 of a record, each stored in both byte
  // orders.
  EXPECT_EQ(both32_at(image, self + 2), root.extent);
  EXPECT_EQ(both32_at(image, self + 10), root.size);
}

// After '.' and '..' (68 bytes) a sector has 1980 bytes for records.
TEST(directory_record, a_record_that_would_cross_a_sector_starts_the_next) {
  struct boundary_case {
    const char* base;  // the names: base + counter, always with extension TXT
    uint8_t record_length;
    int count;
    uint32_t dir_size;
    std::size_t last_record_at;  // offset in the extent
  };
  const boundary_case cases[] = {
      {"F", 44, 45, 2048, 68 + 44 * 44},  // ends exactly at byte 2048
      {"F", 44, 46, 4096, 2048},          // begins the next sector, no zero byte before
      {"FF", 46, 43, 2048, 68 + 42 * 46},  // ends at 2046
      {"FF", 46, 44, 4096, 2048},          // 2 zero bytes, then the next sector
  };
  for (const boundary_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " records of " + std::to_string(c.record_length));
    tree t;
    tree_node& d = t.dir(root, "D");
    for (int i = 0; i < c.count; ++i) {
      // Counting from 1000 keeps four digits in every name, so all records of a case have one
      // length: F1000.TXT;1 is 11 bytes and gives 44, FF1000.TXT;1 is 12 bytes and gives 46.
      std::string name = c.base + std::to_string(1000 + i);
      t.file(d, name.c_str(), "TXT", "");
    }
    const std::string& image = t.make_image();
    EXPECT_EQ(d.size, c.dir_size);
    std::vector<dir_record> got = read_records(image, d.extent, d.size);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(c.count) + 2);
    for (std::size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i].length, c.record_length);
    std::size_t base = static_cast<std::size_t>(d.extent) * sector_size;
    EXPECT_EQ(got.back().offset - base, c.last_record_at);
    // Every record but one that begins a sector follows the previous directly.
    for (std::size_t i = 1; i < got.size(); ++i) {
      // A record at offset 0 of a sector may have zero bytes before it, so only the others are
      // held to following their predecessor directly.
      bool starts_sector = (got[i].offset - base) % sector_size == 0;
      if (!starts_sector) {
        EXPECT_EQ(got[i].offset, got[i - 1].offset + got[i - 1].length);
      }
      // A record may end exactly at the sector's end but not beyond it: the 45th record of 44
      // bytes begins at 2004 and ends at 2048.
      EXPECT_LE((got[i].offset - base) % sector_size + got[i].length, sector_size);
    }
    EXPECT_TRUE(all_zero(image, got.back().offset + got.back().length, base + d.size));
    // The loop above passes over the gap before a record that begins a sector. Here 43 records end
    // at 68 + 43 * 46 = 2046, and the 44th would have needed 46 bytes where 2 were left.
    if (c.record_length == 46 && c.count == 44) {
      EXPECT_TRUE(all_zero(image, base + 2046, base + 2048));
    }
  }
}

TEST(file_data, empty_file_takes_no_sector_but_is_opened_and_closed) {
  tree t;
  tree_node& empty = t.file(root, "A", "", "");
  tree_node& next = t.file(root, "B", "", "bb");
  tree_node& last_empty = t.file(root, "C", "", "");
  tree_node& d = t.dir(root, "D");
  t.counting_pass();
  EXPECT_TRUE(t.services.opened.empty()) << "the counting pass opens no file";
  EXPECT_EQ(empty.extent, root.extent + 1);
  EXPECT_EQ(next.extent, empty.extent);
  EXPECT_EQ(last_empty.extent, next.extent + 1);
  EXPECT_EQ(d.extent, last_empty.extent) << "the next thing begins where the empty file stands";
  EXPECT_EQ(file_count, 3u);
  // Only B has a part-filled sector, 2048 - 2 bytes. The empty files add nothing to the slack,
  // though they are counted as files.
  EXPECT_EQ(slack_bytes, 2046u);

  // The count of closes is taken before the writing pass, so the difference below belongs to that
  // pass alone.
  int closes_before = t.services.closes;
  const std::string& image = t.writing_pass();
  EXPECT_EQ(image.size(), static_cast<std::size_t>(volume_sectors) * sector_size);
  EXPECT_EQ(t.services.opened, (std::vector<std::string>{"src/A", "src/B", "src/C"}));
  EXPECT_EQ(t.services.closes - closes_before, 4) << "three files and the image";
  EXPECT_EQ(t.services.open_handles(), 0);
  std::vector<dir_record> got = read_records(image, root.extent, root.size);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[2].size, 0u);
  // The record of an empty file still carries an extent, the sector where the next data begins,
  // and its size of 0 says that nothing there belongs to it.
  EXPECT_EQ(got[2].extent, empty.extent);
}

// Sizes around whole sectors and around the 16384-byte buffer, placed after
// a directory extent so that the copy begins with the buffer part full.
TEST(file_data, copied_exactly_with_zeros_only_up_to_the_end_of_the_last_sector) {
  // The sizes lie on, just below and just above the limits of a sector and of the buffer; 14336 is
  // one sector less than the buffer.
  const uint32_t sizes[] = {1, 2047, 2048, 2049, 4096, 14336, 16384, 16385, 18432, 40000, 65536};
  tree t;
  std::vector<tree_node*> files;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "F%02zu", i);
    contents.push_back(pattern_bytes(sizes[i], static_cast<unsigned>(i)));
    files.push_back(&t.file(root, name, "BIN", contents.back()));
  }
  t.counting_pass();
  uint64_t slack = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Rounded up to whole sectors: 2048 gives 1, while 2049 gives 2 and adds 2047 bytes of slack.
    uint32_t sectors = (sizes[i] + 2047) / 2048;
    slack += sectors * 2048u - sizes[i];
    if (i + 1 < files.size()) {
      EXPECT_EQ(files[i + 1]->extent, files[i]->extent + sectors) << sizes[i];
    }
  }
  EXPECT_EQ(slack_bytes, slack);

  // Cleared so that the check of the write sizes at the end sees this writing pass and nothing
  // earlier.
  t.services.write_sizes.clear();
  read_log log(t.services);
  // The log stands in front of the services during the writing pass only. They are put back before
  // log goes out of scope, so no later call can reach a dead object.
  use_file_services(&log);
  const std::string& image = t.writing_pass();
  use_file_services(&t.services);
  ASSERT_EQ(image.size(), static_cast<std::size_t>(volume_sectors) * sector_size);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::size_t at = static_cast<std::size_t>(files[i]->extent) * sector_size;
    EXPECT_EQ(image.substr(at, sizes[i]), contents[i]);
    uint32_t end = (sizes[i] + 2047) / 2048 * 2048;
    // For a size that is a whole number of sectors the range is empty and no padding is expected.
    EXPECT_TRUE(all_zero(image, at + sizes[i], at + end));
    // Read straight into the buffer: each chunk but the last fills it up.
    const std::vector<uint16_t>& reads = log.reads[tree::host_path(*files[i])];
    ASSERT_FALSE(reads.empty());
    // position follows the copy through the image by the counts asked for. A file of 14336 bytes
    // that starts 8192 bytes past a multiple of 16384 is read as 8192 and then 6144: the first
    // read ends on a multiple, the second is the rest.
    std::size_t position = at, total = 0;
    for (std::size_t k = 0; k < reads.size(); ++k) {
      position += reads[k];
      total += reads[k];
      if (k + 1 < reads.size()) {
        EXPECT_EQ(position % 16384, 0u) << "read " << k;
      }
    }
    // The requests add up to the recorded size exactly, so there is no extra read to look for the
    // end of the file.
    EXPECT_EQ(total, sizes[i]);
    // The last request must fit in what was left of the buffer when it was made, counted from the
    // position before that read.
    EXPECT_LE(reads.back(), 16384 - (position - reads.back()) % 16384);
  }
  // The copy fills the buffer exactly: every write but the last is a full one.
  ASSERT_FALSE(t.services.write_sizes.empty());
  // Only the last write, the final flush, may be shorter. Writing i + 1 < size rather than
  // subtracting 1 keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + 1 < t.services.write_sizes.size(); ++i)
    EXPECT_EQ(t.services.write_sizes[i], 16384u) << "write " << i;
}

TEST(file_data, grown_file_is_cut_at_its_recorded_size) {
  tree t;
  tree_node& grown = t.file(root, "GROWN", "", pattern_bytes(3000, 2));
  tree_node& after = t.file(root, "AFTER", "", "after");
  // The node has already recorded 3000 bytes, and the file behind it now holds 8000. The copy goes
  // by the recorded size, since every later extent was worked out from it.
  t.services.set_contents("src/GROWN", pattern_bytes(3000, 2) + std::string(5000, 'X'));
  console_capture console;
  const std::string& image = t.make_image();
  EXPECT_EQ(console.err(), "");
  std::size_t at = static_cast<std::size_t>(grown.extent) * sector_size;
  EXPECT_EQ(image.substr(at, 3000), pattern_bytes(3000, 2));
  EXPECT_TRUE(all_zero(image, at + 3000, at + 4096));
  // 3000 bytes take two sectors; the 5000 added bytes must not move what follows.
  EXPECT_EQ(after.extent, grown.extent + 2);
  EXPECT_EQ(image.substr(static_cast<std::size_t>(after.extent) * sector_size, 5), "after");
}

TEST(file_data, failures_of_the_writing_pass_name_the_host_path) {
  struct failure_case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes the
    // services between the two passes, after the size of 5000 has been laid out.
    void (*spoil)(memory_file_services&);
    const char* err;
  };
  const failure_case cases[] = {
      {"shrunk", [](memory_file_services& s) { s.set_contents("src/DOCS/README.TXT", std::string(4999, 'r')); },
       "Read error in file src/DOCS/README.TXT\n\n"},
      {"unreadable", [](memory_file_services& s) { s.read_error_at["src/DOCS/README.TXT"] = 100; },
       "Read error in file src/DOCS/README.TXT\n\n"},
      {"vanished", [](memory_file_services& s) { s.remove_contents("src/DOCS/README.TXT"); },
       "Can't open src/DOCS/README.TXT\n\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh tree, so the damage done by one does not reach the next.
    worked_example t;
    t.counting_pass();
    c.spoil(t.services);
    console_capture console;
    EXPECT_THROW(t.writing_pass(), fatal_exit);
    EXPECT_EQ(console.err(), c.err);
    EXPECT_EQ(image_handle, -1);
    EXPECT_EQ(t.services.open_handles(), 0) << "the source file and the image are closed";
    // The image keeps the whole blocks that reached it before the failure.
    const std::string& image = t.services.written[image_file];
    // README.TXT begins at byte 45056, so the first two blocks, 32768 bytes, lie wholly before it.
    // The part-filled block is not written after a failure, which is why the size stays a multiple
    // of 16384 and below the full 55296.
    EXPECT_EQ(image.size() % 16384, 0u);
    EXPECT_LT(image.size(), 27u * sector_size);
  }
}

TEST(file_data, verbose_writing_trace_names_each_file_as_found) {
  tree t;
  tree_node& docs = t.dir(root, "DOCS");
  // The name found on the host is kept apart from the stored ISO name: the first is used to open
  // and to trace, the second goes into the record.
  std::strcpy(docs.found_name, "docs");
  t.services.add_directory("src/docs");
  t.file(root, "ROOT", "", "r");
  tree_node& readme = t.file(docs, "README", "TXT", "");
  std::strcpy(readme.found_name, "ReadMe.txt");
  t.services.add_directory("src/docs");
  t.services.add_file("src/docs/ReadMe.txt", "hello");
  // The node was made from empty content, and the real file was added by hand. The size has to be
  // set to match, because the passes lay out and copy the recorded size.
  readme.size = 5;

  verbosity = 2;
  console_capture console;
  const std::string& image = t.make_image();
  // The root's own file comes before those of DOCS, although DOCS was added first, since a
  // directory's files follow its own extent. Each file is named once although two passes ran.
  EXPECT_EQ(console.out(), "Writing src/ROOT\nWriting src/docs/ReadMe.txt\n");
  EXPECT_EQ(image.substr(static_cast<std::size_t>(readme.extent) * sector_size, 5), "hello");
  // The record still carries the stored ISO name.
  std::vector<dir_record> got = read_records(image, docs.extent, docs.size);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].id, "README.TXT;1");
  EXPECT_EQ(path_end, path_buffer + 4) << "path_end is back behind the source path";

  // The same tree at the ordinary level: the trace depends on verbosity alone.
  verbosity = 1;
  console_capture quiet;
  t.make_image();
  EXPECT_EQ(quiet.out(), "");
}

// Lengths never depend on the values that a pass fixes late, so the writing
// pass writes exactly what the counting pass counted, with its values.
TEST(layout_passes, writing_pass_emits_what_the_counting_pass_counted) {
  tree t;
  tree_node& a = t.dir(root, "A");
  tree_node& b = t.dir(root, "B");
  tree_node& a1 = t.dir(a, "A1");
  t.file(root, "ONE", "TXT", pattern_bytes(20000, 3));
  t.file(a, "TWO", "", pattern_bytes(2048, 4));
  t.file(b, "THREE", "C", "");
  t.file(a1, "FOUR", "H", pattern_bytes(777, 5), flag_hidden);
  // With THREE.C these 60 records of 44 bytes push B's extent past one sector: 68 + 42 + 60 * 44 =
  // 2750. The sizes run from 0 to 5723, so the first of these files is empty.
  for (int i = 0; i < 60; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "N%03d", i);
    t.file(b, name, "DAT", pattern_bytes(static_cast<std::size_t>(i * 97), 6));
  }
  // Stale values from nowhere: no length may depend on them.
  for (tree_node* n : t.all_nodes()) {
    n->extent = 0xDEADBEEF;
    // Only directory sizes are spoiled, because a pass works them out. A file's size is input to
    // the layout and must stay.
    if ((n->flags & flag_directory) != 0) n->size = 0x12345678;
  }
  root.extent = 0xCAFEF00D;
  volume_sectors = 0xFFFFFFFF;
  path_table_size = 77777;
  path_table_l = path_table_m = 0xABCDEF;

  t.counting_pass();
  struct figures {
    uint32_t extent, size;
    uint16_t dir_number;
  };
  std::map<const tree_node*, figures> counted;
  // The figures are copied by value, so what the writing pass does to the nodes cannot alter the
  // copies it is compared with.
  for (tree_node* n : t.all_nodes()) counted[n] = {n->extent, n->size, n->dir_number};
  // The root is entered on its own, as the checks of the volume descriptor and the directory walk
  // need its figures too.
  counted[&root] = {root.extent, root.size, root.dir_number};
  const uint32_t sectors = volume_sectors, table_size = path_table_size, l = path_table_l, m = path_table_m;
  const uint64_t stats[] = {file_count, file_bytes, slack_bytes, dir_count, dir_bytes};

  const std::string& image = t.writing_pass();
  EXPECT_EQ(image.size(), static_cast<std::size_t>(sectors) * sector_size);
  // The writing pass must end on the very sector the counting pass arrived at.
  EXPECT_EQ(current_sector, sectors);
  EXPECT_EQ(volume_sectors, sectors);
  EXPECT_EQ(path_table_size, table_size);
  EXPECT_EQ(path_table_l, l);
  EXPECT_EQ(path_table_m, m);
  const uint64_t stats_after[] = {file_count, file_bytes, slack_bytes, dir_count, dir_bytes};
  EXPECT_TRUE(std::equal(std::begin(stats), std::end(stats), std::begin(stats_after)))
      << "the writing pass leaves the statistics alone";
  for (auto& [node, f] : counted) {
    EXPECT_EQ(node->extent, f.extent) << node->name;
    EXPECT_EQ(node->size, f.size) << node->name;
    EXPECT_EQ(node->dir_number, f.dir_number) << node->name;
  }

  // The image carries the counting pass's figures, not the stale ones.
  std::size_t pvd = 16 * sector_size;
  EXPECT_EQ(both32_at(image, pvd + 80), sectors);
  EXPECT_EQ(both32_at(image, pvd + 132), table_size);
  // The two path table locations are stored in one byte order each, the L table's little-endian
  // and the M table's big-endian, unlike the both-order fields around them.
  EXPECT_EQ(le32_at(image, pvd + 140), l);
  EXPECT_EQ(be32_at(image, pvd + 148), m);
  EXPECT_EQ(both32_at(image, pvd + 156 + 2), counted[&root].extent);
  EXPECT_EQ(both32_at(image, pvd + 156 + 10), counted[&root].size);
  // Follows the directories through next_dir and compares each one's children with its records in
  // step. The index starts at 2 to pass over '.' and '..'.
  for (const tree_node* d = &root; d != nullptr; d = d->next_dir) {
    std::vector<dir_record> records = read_records(image, d->extent, d->size);
    std::size_t i = 2;
    for (const tree_node* e = d->first_child; e != nullptr; e = e->next_sibling, ++i) {
      ASSERT_LT(i, records.size());
      EXPECT_EQ(records[i].extent, counted[e].extent) << e->name;
      EXPECT_EQ(records[i].size, counted[e].size) << e->name;
    }
    // Every record must have been matched by a child, so a surplus record fails here.
    EXPECT_EQ(i, records.size());
  }

  // A further writing pass writes the very same image.
  std::string first = image;
  // image is a reference to what the services hold, so the first result had to be copied before
  // this pass runs, or the comparison would prove nothing.
  EXPECT_EQ(t.writing_pass(), first);
}

namespace {

// The order the run gives the services at the end of its scan is the order in
// which the writing pass then opens the files: directories in path-table
// order, each one's files by name and extension. The tree is searched in an
// order of its own, so that only the sorted tree can give it.
TEST(writing_order, is_the_order_in_which_the_writing_pass_opens_the_files) {
  memory_file_services services;
  services.add_directory("src");
  // The names are given unsorted, and each file's content is its own name. A-A.B is a name with a
  // dash, which is why the run below gets -m.
  for (const char* name : {"README.TXT", "A.B", "READ.ME", "A-A.B", "README"}) services.add_file(std::string("src/") + name, name);
  services.add_directory("src/DOCS");
  services.add_file("src/DOCS/Z", "z");
  services.add_file("src/DOCS/Y.C", "y");
  services.add_directory("src/BETA");
  services.add_directory("src/BETA/CORE");
  services.add_file("src/BETA/CORE/G", "g");
  services.add_directory("src/ALPHA");
  services.add_directory("src/ALPHA/ZULU");
  services.add_file("src/ALPHA/ZULU/F", "f");
  services.add_directory("src/EMPTY");

  run_result result = run_tool({"-q", "-m", "src", "LABEL", "IMG"}, &services);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> given;
  // Each entry's path already ends in a slash, so joining it with the file name gives the host
  // path.
  for (const order_directory& d : services.writing_order)
    for (const std::string& file : d.files) given.push_back(d.path + file);
  // A.B comes before A-A.B because name and extension are compared apart; as plain strings the
  // dash would sort before the dot. Directories go level by level, so DOCS comes before
  // ALPHA/ZULU.
  const std::vector<std::string> expected = {"src/A.B",    "src/A-A.B",  "src/READ.ME",      "src/README",
                                             "src/README.TXT", "src/DOCS/Y.C", "src/DOCS/Z", "src/ALPHA/ZULU/F",
                                             "src/BETA/CORE/G"};
  EXPECT_EQ(given, expected);
  // Equality also means that each file is opened exactly once.
  EXPECT_EQ(services.opened, expected);
  // Directories without files of their own, here ALPHA, BETA and EMPTY, are left out of the order
  // given to the services.
  for (const order_directory& d : services.writing_order) EXPECT_FALSE(d.files.empty()) << d.path;
}

}  // namespace
