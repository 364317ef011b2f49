// Volume descriptors, path tables and the whole image, read back by our own
// checks and by independent ISO 9660 readers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_bytes.h"
#include "support/layout_fixture.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"

using namespace layout;

namespace {

// One decoded record. The length is worked out from the name length rather than stored in the
// table, and counts the padding byte.
struct path_record {
  std::string id;
  uint32_t extent;
  uint16_t parent;
  std::size_t length;
};

// The records of a path table of `size` bytes at `sector`, in either order.
std::vector<path_record> read_path_table(const std::string& image, uint32_t sector, uint32_t size,
                                         bool big_endian) {
  std::vector<path_record> records;
  // The table is addressed by bytes from here on: sector 18 starts at byte 36864. The start is
  // kept so that the end can be checked after the walk.
  std::size_t start = static_cast<std::size_t>(sector) * sector_size, at = start;
  // The size is the only stop, as no end mark is looked for. A zero size gives an empty list.
  while (at < start + size) {
    path_record r;
    uint8_t n = byte_at(image, at);
    EXPECT_EQ(byte_at(image, at + 1), 0) << "extended attribute record length";
    // The field offsets are the same in both tables: extent at byte 2, parent number at byte 6,
    // name from byte 8. Only the byte order of the two numbers differs.
    r.extent = big_endian ? be32_at(image, at + 2) : le32_at(image, at + 2);
    r.parent = big_endian ? be16_at(image, at + 6) : le16_at(image, at + 6);
    r.id = image.substr(at + 8, n);
    // Records have an even length, so an odd name is followed by one zero byte. "DOCS" takes 8 + 4
    // = 12 bytes, "SUB" 8 + 3 + 1 = 12, and the root's one-byte name 8 + 1 + 1 = 10.
    r.length = 8u + n + (n % 2);
    if (n % 2 != 0) {
      EXPECT_EQ(byte_at(image, at + 8 + n), 0) << "padding";
    }
    records.push_back(r);
    at += r.length;
  }
  // A last record that ran past the given size would leave the position beyond the end, which the
  // loop condition alone would not show.
  EXPECT_EQ(at, start + size) << "the table ends with a whole record";
  return records;
}

// Byte 32768, where the primary descriptor begins after sixteen sectors of system area. The field
// offsets below are added to it.
constexpr std::size_t pvd = 16 * sector_size;

// Names in name order for ascending i.
std::string two_letter_name(int i) {
  // Digits come before capitals in ASCII, so a larger number gives a later name: 37 gives "11" and
  // 360 gives "A0". The number must stay below 1296, or the first index leaves the string.
  const char* chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {chars[i / 36], chars[i % 36]};
}

}  // namespace

// With the root alone each table takes one sector, so the order on the volume shows plainly: type
// L at 18, type M at 19, then the root directory at 20.
TEST(path_tables, tree_without_subdirectories_has_only_the_roots_record) {
  tree t;
  t.file(root, "README", "TXT", "text");
  const std::string& image = t.make_image();
  EXPECT_EQ(path_table_size, 10u);
  EXPECT_EQ(path_table_l, 18u);
  EXPECT_EQ(path_table_m, 19u);
  EXPECT_EQ(root.extent, 20u);
  EXPECT_EQ(root.dir_number, 1);
  // Byte by byte: name length 1, no extended attributes, extent 0x14 = 20, parent 1, the zero byte
  // that is the root's name, and padding. The length 10 is given because the literal holds zero
  // bytes.
  EXPECT_EQ(image.substr(18 * sector_size, 10), std::string("\x01\x00\x14\x00\x00\x00\x01\x00\x00\x00", 10));
  EXPECT_EQ(image.substr(19 * sector_size, 10), std::string("\x01\x00\x00\x00\x00\x14\x00\x01\x00\x00", 10));
  // The unused rest of each table's sector must be zero, up to the start of the next structure.
  EXPECT_TRUE(all_zero(image, 18 * sector_size + 10, 19 * sector_size));
  EXPECT_TRUE(all_zero(image, 19 * sector_size + 10, 20 * sector_size));
}

// SUB lies inside SRC but is numbered after both directories of the level above it. Its record
// must then name SRC, number 3, as its parent.
TEST(path_tables, records_and_numbers_follow_the_directory_list) {
  tree t;
  tree_node& docs = t.dir(root, "DOCS");
  tree_node& src = t.dir(root, "SRC");
  tree_node& sub = t.dir(src, "SUB");
  const std::string& image = t.make_image();
  // The root's 10 bytes and three records of 12 make 46.
  EXPECT_EQ(path_table_size, 46u);
  EXPECT_EQ(path_table_l, 18u);
  EXPECT_EQ(path_table_m, 19u);
  EXPECT_EQ(root.dir_number, 1);
  EXPECT_EQ(docs.dir_number, 2);
  EXPECT_EQ(src.dir_number, 3);
  EXPECT_EQ(sub.dir_number, 4);
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "type M" : "type L");
    // The sectors and the size are written out here instead of taken from the layout variables, so
    // the bytes are judged by fixed figures.
    std::vector<path_record> got = read_path_table(image, big_endian ? 19 : 18, 46, big_endian);
    // An assertion that stops the test, since the loop below indexes four records.
    ASSERT_EQ(got.size(), 4u);
    // The root's name is one zero byte, which a plain literal would turn into an empty string. The
    // root is its own parent, hence the 1 in its record.
    const path_record want[] = {{std::string(1, '\0'), root.extent, 1, 10},
                                {"DOCS", docs.extent, 1, 12},
                                {"SRC", src.extent, 1, 12},
                                {"SUB", sub.extent, 3, 12}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].extent, want[i].extent);
      EXPECT_EQ(got[i].parent, want[i].parent);
      EXPECT_EQ(got[i].length, want[i].length);
    }
  }
  // The root directory fits in one sector, so DOCS follows directly at 21.
  EXPECT_EQ(root.extent, 20u);
  EXPECT_EQ(docs.extent, 21u);
}

// The root's 10 bytes, then two-letter directories (10 bytes each) and
// eight-letter ones (16 bytes each) up to the wanted length.
TEST(path_tables, tables_that_fill_a_sector_exactly_or_cross_into_the_next) {
  struct size_case {
    int short_names;
    int long_names;
    uint32_t table_size;
    uint32_t m_sector;
    uint32_t root_sector;
  };
  // The sums are 10 + 199 * 10 + 3 * 16 = 2048, 10 + 204 * 10 = 2050 and 10 + 203 * 10 = 2040.
  // Only 2050 needs two sectors per table, which moves type M to 20 and the root to 22.
  const size_case cases[] = {
      {199, 3, 2048, 19, 20},
      {204, 0, 2050, 20, 22},
      {203, 0, 2040, 19, 20},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.table_size);
    tree t;
    // Holds the directories in the order they were added, which is also name order. That lets
    // entry i be compared with record i + 1, the root's record being first.
    std::vector<tree_node*> dirs;
    for (int i = 0; i < c.short_names; ++i) dirs.push_back(&t.dir(root, two_letter_name(i).c_str()));
    // These names begin with Z and so sort after the short ones, which reach no further than "5O".
    // Eight letters need no padding byte, so each record takes 8 + 8 = 16 bytes.
    for (int i = 0; i < c.long_names; ++i)
      dirs.push_back(&t.dir(root, ("ZZZZZZZ" + std::string(1, static_cast<char>('A' + i))).c_str()));
    const std::string& image = t.make_image();
    EXPECT_EQ(path_table_size, c.table_size);
    EXPECT_EQ(path_table_l, 18u);
    EXPECT_EQ(path_table_m, c.m_sector);
    EXPECT_EQ(root.extent, c.root_sector);
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(big_endian ? "type M" : "type L");
      uint32_t start = big_endian ? c.m_sector : 18;
      // Read straight through: a record that runs across the sector
      // boundary continues in the next sector with no gap.
      std::vector<path_record> got = read_path_table(image, start, c.table_size, big_endian);
      // The extra one is the root's record. A wrong count stops the test before the loop reads
      // past the records.
      ASSERT_EQ(got.size(), dirs.size() + 1);
      for (std::size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_EQ(got[i + 1].id, dirs[i]->name);
        EXPECT_EQ(got[i + 1].extent, dirs[i]->extent);
        EXPECT_EQ(got[i + 1].parent, 1);
      }
      // In the 2050 case the last record starts at byte 2040 of the table and ends two bytes into
      // the second sector, and zeros must follow from there.
      std::size_t end = static_cast<std::size_t>(start) * sector_size + c.table_size;
      // The distance from sector 18 to the type M table is the number of sectors each table takes,
      // 1 or 2. In the 2048 case the range is empty.
      EXPECT_TRUE(all_zero(image, end, static_cast<std::size_t>(start + (c.m_sector - 18)) * sector_size));
    }
    // The root has number 1, so the last of n directories gets n + 1.
    EXPECT_EQ(dirs.back()->dir_number, dirs.size() + 1);
  }
}

// The label is put in capitals and filled with spaces to 32 bytes. Bytes from 0x80 up and
// punctuation pass unchanged. The braces matter because '{' directly follows 'z' in ASCII, so a
// range taken one too wide would alter it.
TEST(primary_descriptor, volume_identifier_from_the_label) {
  struct label_case {
    const char* label;
    std::string identifier;
  };
  const label_case cases[] = {
      {"cd_label", "CD_LABEL" + std::string(24, ' ')},
      {"abcdefghijklmnopqrstuvwxyz01234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234 "},
      {"\x80\xe9\xff-1.!{}", "\x80\xe9\xff-1.!{}" + std::string(23, ' ')},
      {"MiXeD 9", "MIXED 9" + std::string(25, ' ')},
      {"", std::string(32, ' ')},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE(c.label);
    tree t;
    // The label is a shared variable that the descriptor is written from, so it must be set before
    // the image is made.
    std::strcpy(volume_label, c.label);
    const std::string& image = t.make_image();
    EXPECT_EQ(image.substr(pvd + 40, 32), c.identifier);
    EXPECT_EQ(image.substr(pvd + 8, 32), std::string(32, ' ')) << "system identifier";
    EXPECT_TRUE(all_zero(image, pvd + 72, pvd + 80));
  }
}

TEST(primary_descriptor, fixed_fields_system_area_and_terminator) {
  tree t;
  // A known date for the root, which comes back below in the descriptor's copy of the root record.
  root.stamp = stamp_of(1996, 7, 8, 9, 10, 12);
  tree_node& docs = t.dir(root, "DOCS");
  t.file(docs, "A", "B", std::string(3000, 'a'));
  const std::string& image = t.make_image();

  EXPECT_TRUE(all_zero(image, 0, pvd)) << "system area";
  // The literal is split because the letters and digits of "CD001" are hexadecimal digits too, and
  // would be read as part of the escape before them. The length 8 keeps the final zero byte.
  EXPECT_EQ(image.substr(pvd, 8), std::string("\x01" "CD001" "\x01\x00", 8));
  EXPECT_EQ(both32_at(image, pvd + 80), volume_sectors);
  EXPECT_TRUE(all_zero(image, pvd + 88, pvd + 120));
  EXPECT_EQ(both16_at(image, pvd + 120), 1) << "volume set size";
  EXPECT_EQ(both16_at(image, pvd + 124), 1) << "volume sequence number";
  EXPECT_EQ(both16_at(image, pvd + 128), 2048) << "logical block size";
  EXPECT_EQ(both32_at(image, pvd + 132), path_table_size);
  EXPECT_EQ(le32_at(image, pvd + 140), path_table_l);
  // A zero location says that there is no optional second copy of the type L table. The same holds
  // for type M at offset 152.
  EXPECT_EQ(le32_at(image, pvd + 144), 0u);
  EXPECT_EQ(be32_at(image, pvd + 148), path_table_m);
  EXPECT_EQ(be32_at(image, pvd + 152), 0u);
  // The root record of the descriptor is the root's own '.' record.
  EXPECT_EQ(image.substr(pvd + 156, 34),
            image.substr(static_cast<std::size_t>(root.extent) * sector_size, 34));
  // 33 fixed bytes and the one-byte name of the root give 34.
  EXPECT_EQ(byte_at(image, pvd + 156), 34);
  // The year is counted from 1900 in a directory record, so 1996 is stored as 96.
  EXPECT_EQ(byte_at(image, pvd + 156 + 18), 96);
  // The text fields from offset 190 up to the dates at 813 are unused, and an unused text field
  // holds spaces rather than zeros.
  EXPECT_EQ(image.substr(pvd + 190, 813 - 190), std::string(813 - 190, ' '));
  // Sixteen '0' characters and a zero offset byte mean that a date is not specified. The length 17
  // keeps that last byte in the string.
  const std::string date("0000000000000000\0", 17);
  for (std::size_t at : {813, 830, 847, 864}) EXPECT_EQ(image.substr(pvd + at, 17), date) << at;
  EXPECT_EQ(byte_at(image, pvd + 881), 1) << "file structure version";
  EXPECT_TRUE(all_zero(image, pvd + 882, pvd + 2048));

  // The terminator takes the sector after the primary descriptor, which is why the first path
  // table starts at 18.
  std::size_t terminator = 17 * sector_size;
  EXPECT_EQ(image.substr(terminator, 7), std::string("\xff" "CD001" "\x01", 7));
  EXPECT_TRUE(all_zero(image, terminator + 7, terminator + 2048));
}

// Whatever the tree, the descriptor's figures describe the image written.
TEST(whole_image, descriptor_figures_match_the_image) {
  // A tree is given as a function so that it is built on the new tree of its own pass through the
  // loop.
  struct tree_case {
    const char* what;
    std::function<void(tree&)> build;
  };
  const tree_case cases[] = {
      {"empty", [](tree&) {}},
      {"files only", [](tree& t) {
         // One file that needs 35 sectors and one that is empty and needs no data at all.
         t.file(root, "A", "", std::string(70000, 'a'));
         t.file(root, "B", "TXT", "");
       }},
      {"deep", [](tree& t) {
         tree_node* d = &root;
         // Directories L2 to L8 lie one inside the other. With the root as level 1 this reaches
         // eight levels, the deepest that ISO 9660 allows.
         for (int level = 2; level <= 8; ++level) {
           const char name[3] = {'L', static_cast<char>('0' + level), '\0'};
           d = &t.dir(*d, name);
           t.file(*d, "F", "DAT", std::string(static_cast<std::size_t>(level * 1000), 'f'));
         }
       }},
      {"wide", [](tree& t) {
         // The path table takes 10 + 300 * 10 = 3010 bytes, so each table spreads over two
         // sectors.
         for (int i = 0; i < 300; ++i) t.dir(root, two_letter_name(i).c_str());
       }},
  };
  for (const tree_case& c : cases) {
    SCOPED_TRACE(c.what);
    tree t;
    c.build(t);
    const std::string& image = t.make_image();
    // The figures are read from the image and not from the layout variables, so the image has to
    // be consistent by itself.
    uint32_t sectors = both32_at(image, pvd + 80);
    EXPECT_EQ(static_cast<std::size_t>(sectors) * sector_size, image.size());
    uint32_t table = both32_at(image, pvd + 132);
    uint32_t l = le32_at(image, pvd + 140), m = be32_at(image, pvd + 148);
    // Rounds up to whole sectors: 3010 bytes give (3010 + 2047) / 2048 = 2, and 2048 bytes give 1.
    uint32_t t_sectors = (table + 2047) / 2048;
    EXPECT_EQ(l, 18u);
    EXPECT_EQ(m, l + t_sectors);
    // Offset 156 holds the root's directory record, whose extent field starts at its byte 2.
    EXPECT_EQ(both32_at(image, pvd + 156 + 2), m + t_sectors) << "the root follows the type M table";
    // Both tables hold the same records, read at the figures given.
    std::vector<path_record> little = read_path_table(image, l, table, false);
    std::vector<path_record> big = read_path_table(image, m, table, true);
    ASSERT_EQ(little.size(), big.size());
    std::size_t directories = 0;
    // The chain of directories starts at the root and counts it, as the path table does.
    for (const tree_node* d = &root; d != nullptr; d = d->next_dir) ++directories;
    EXPECT_EQ(little.size(), directories);
    for (std::size_t i = 0; i < little.size(); ++i) {
      EXPECT_EQ(little[i].id, big[i].id);
      EXPECT_EQ(little[i].extent, big[i].extent);
      EXPECT_EQ(little[i].parent, big[i].parent);
    }
    image_check check = check_image_bytes(image);
    EXPECT_TRUE(check.ok()) << ::testing::PrintToString(check.problems);
  }
}

namespace {

// File services for a volume too large to keep: the image is counted, and
// only its first bytes are kept.
class counting_image_services final : public file_services {
 public:
  // May grow past the limit by part of one write, because a buffer is appended whole as long as
  // the limit is not yet reached.
  std::string head;
  uint64_t written = 0;
  // 4 MiB must cover both path tables of the largest volume. There each takes 10 + 65533 * 14 + 12
  // = 917484 bytes, or 448 sectors, so type M ends before sector 914, under 2 MiB.
  static constexpr std::size_t kept = 4 << 20;

  // Searching and reading fail here because the tree is built in memory and its directories hold
  // no files to copy.
  int find_first(const char*, uint8_t, search_record&) override { return dos_path_not_found; }
  int find_next(search_record&) override { return dos_no_more_files; }
  dos_handle open_read(const char*) override { return -1; }
  int32_t read_handle(dos_handle, uint8_t*, uint16_t) override { return -1; }
  dos_handle create_file(const char*) override { return 7; }
  int32_t write_handle(dos_handle, const uint8_t* buffer, uint16_t count) override {
    if (head.size() < kept) head.append(reinterpret_cast<const char*>(buffer), count);
    written += count;
    // Reporting the full count makes the write look complete, so the caller goes on to the end of
    // the volume.
    return count;
  }
  int close_handle(dos_handle) override { return 0; }
};

// Four base-36 digits after a D: 37 gives "D0011". Names stay distinct and in ascending order
// below 36 to the fourth power, 1679616, and fit the eight-letter limit.
std::string base36_name(int i) {
  const char* chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = "D";
  for (int div = 36 * 36 * 36; div > 0; div /= 36) name += chars[(i / div) % 36];
  return name;
}

}  // namespace

// The directory numbers are 16 bits wide: 65535 directories, the root
// included, can be numbered and no more.
TEST(directory_numbers, at_most_65535_directories) {
  // The largest number that fits and the first that does not.
  for (uint32_t total : {65535u, 65536u}) {
    SCOPED_TRACE(total);
    tree t;
    counting_image_services sink;
    use_file_services(&sink);
    tree_node* last = nullptr;
    // Adds total - 2 directories. The root and LAST make up the rest: 65533 + 2 = 65535.
    for (uint32_t i = 1; i + 1 < total; ++i) last = &t.dir(root, base36_name(static_cast<int>(i)).c_str());
    // One level deeper than the others and so numbered last, with the highest-numbered directory
    // of the level above as its parent. Both the number and the parent field are then tested at
    // their upper end.
    tree_node& deepest = t.dir(*last, "LAST");
    console_capture console;
    // The refusal must come while sectors are still being counted, so no byte may have reached the
    // sink.
    if (total == 65536u) {
      EXPECT_THROW(t.counting_pass(), fatal_exit);
      EXPECT_EQ(console.err(), "Too many directories: the path tables can number at most 65535\n");
      EXPECT_EQ(sink.written, 0u);
      continue;
    }
    t.make_image();
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(last->dir_number, 65534);
    EXPECT_EQ(deepest.dir_number, 65535);
    EXPECT_EQ(sink.written, static_cast<uint64_t>(volume_sectors) * sector_size);
    // The last record of the type M table names its parent 65534.
    std::size_t end = static_cast<std::size_t>(path_table_m) * sector_size + path_table_size;
    // The reads below go into the part that was kept, so the table must end inside it.
    ASSERT_LE(end, sink.head.size());
    // The last record is 8 + 4 = 12 bytes long. Counted back from the end, the name length is at
    // 12, the extent at 10, the parent at 6 and the name at 4.
    EXPECT_EQ(byte_at(sink.head, end - 12), 4);
    EXPECT_EQ(be16_at(sink.head, end - 6), 65534);
    EXPECT_EQ(sink.head.substr(end - 4, 4), "LAST");
    EXPECT_EQ(be32_at(sink.head, end - 10), deepest.extent);
  }
}

// Through a whole run: the refusal comes in the counting pass, before the
// image is created.
TEST(directory_numbers, a_run_with_too_many_directories_creates_no_image) {
  memory_file_services services;
  services.add_directory("src");
  // 255 directories with 256 in each make 255 + 65280 = 65535. The source directory itself is the
  // root and brings the total to 65536, one too many.
  for (int i = 0; i < 255; ++i) {
    std::string top = "src/" + base36_name(i);
    services.add_directory(top);
    for (int k = 0; k < 256; ++k) services.add_directory(top + "/" + base36_name(k));
  }
  bool created = false;
  // Notes the creation itself, so an image that was created but left without data would be noticed
  // too.
  services.on_create = [&] { created = true; };
  run_result r = run_tool({"src", "label", "out.iso"}, &services);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Too many directories: the path tables can number at most 65535\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(created);
  EXPECT_TRUE(services.written.empty());
}

// Independent readers.

namespace {

struct command_result {
  int status;
  std::string out;
};

// Runs a shell command and collects its standard output. The status is -1 if the command could not
// be started or did not exit normally.
command_result run_command(const std::string& command) {
  command_result result{-1, {}};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // Read in blocks with their counts, not as lines, because extracted files may hold zero bytes.
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, got);
  // Called after the output has been read to its end. It waits for the command and gives a wait
  // status, from which the exit code must still be taken.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The same size and seed give the same bytes in every run, so a failure can be repeated. The top
// byte of the state is used because the low bits of such a generator repeat after a short cycle.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct source_file {
  std::string iso_path;  // with its version number
  std::string contents;
};

// The image a run makes of a small but varied tree, and what it should hold.
struct reader_fixture {
  memory_file_services services;
  // Parents stand before their children, as the directories are added in this order. SRC/SUB gets
  // no files, so an empty directory is covered too.
  std::vector<std::string> directories = {"DOCS", "DOCS/OLD", "SRC", "SRC/SUB"};
  // The sizes lie around sector boundaries: empty, one byte, exactly one sector, and 16385, which
  // is one byte more than eight sectors.
  std::vector<source_file> files = {
      {"README.TXT;1", "Read me first.\r\n"},
      {"NOEXT;1", "x"},
      {"EMPTY.DAT;1", ""},
      {"SECTOR.BIN;1", random_bytes(2048, 1)},
      {"BIG.BIN;1", random_bytes(40000, 2)},
      {"DOCS/MANUAL.DOC;1", random_bytes(5000, 3)},
      {"DOCS/OLD/ARCHIVE.Z;1", random_bytes(16385, 4)},
      {"SRC/MAIN.C;1", "int main(void) { return 0; }\n"},
      {"SRC/HIDDEN.SYS;1", random_bytes(300, 5)},  // carries flag 1
  };
  std::string image;

  reader_fixture() {
    services.add_directory("src");
    for (const std::string& d : directories) services.add_directory("src/" + d);
    for (const source_file& f : files) {
      bool hidden = f.iso_path.find("HIDDEN") != std::string::npos;
      // Cuts the two characters of the version, so "README.TXT;1" is added to the source as
      // "README.TXT".
      services.add_file("src/" + f.iso_path.substr(0, f.iso_path.size() - 2), f.contents,
                        hidden ? attr_hidden : 0);
    }
    run_result r = run_tool({"-q", "src", "reader_test", "out.iso"}, &services);
    // A fatal assertion cannot be used in a constructor, so a failed run is reported here and the
    // test goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    image = services.written["out.iso"];
  }

  // ISO path -> size, -1 for a directory; with or without version numbers.
  std::map<std::string, long> expected_listing(bool versions) const {
    // The -1 lets one map comparison check both kind and size, and tells a directory from an empty
    // file, which has size 0.
    std::map<std::string, long> listing;
    for (const std::string& d : directories) listing["/" + d] = -1;
    for (const source_file& f : files)
      listing["/" + (versions ? f.iso_path : f.iso_path.substr(0, f.iso_path.size() - 2))] =
          static_cast<long>(f.contents.size());
    return listing;
  }

  std::string write_to(const temp_tree& dir) const { return dir.file("out.iso", image); }
};

}  // namespace

TEST(iso_readers, xorriso_lists_and_extracts_every_entry) {
  if (!have_program("/usr/bin/xorriso")) GTEST_SKIP() << "xorriso is not installed";
  reader_fixture f;
  temp_tree dir;
  std::string iso = f.write_to(dir);

  // With -return_with, an event of severity WARNING or worse gives exit status 32, so the status
  // check also rejects an image that xorriso reads but complains about.
  command_result list =
      run_command("/usr/bin/xorriso -return_with WARNING 32 -indev '" + iso + "' -find / -exec lsdl 2>/dev/null");
  ASSERT_EQ(list.status, 0) << list.out;
  // Lines like: -r-xr-xr-x 1 0 0 20000 Dec 22 13:38 '/BIG.BIN'
  std::map<std::string, long> listing;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t quote = line.find('\'');
    if (quote == std::string::npos) continue;
    // Taken from the first quote to the last one on the line.
    std::string path = line.substr(quote + 1, line.rfind('\'') - quote - 1);
    // The expected listing has no entry for the root.
    if (path == "/") continue;
    std::istringstream fields(line.substr(0, quote));
    std::string mode, links, owner, group;
    long size = 0;
    fields >> mode >> links >> owner >> group >> size;
    listing[path] = mode[0] == 'd' ? -1 : size;
  }
  // xorriso shows the names without ";1", so the expected listing leaves the versions out as well.
  EXPECT_EQ(listing, f.expected_listing(false));

  std::string out = dir.path("x");
  // The option -osirrox on is needed because xorriso does not extract to disk by default.
  command_result extract = run_command("/usr/bin/xorriso -return_with WARNING 32 -osirrox on -indev '" + iso +
                                       "' -extract / '" + out + "' >/dev/null 2>&1");
  ASSERT_EQ(extract.status, 0);
  for (const source_file& file : f.files) {
    std::string name = file.iso_path.substr(0, file.iso_path.size() - 2);
    EXPECT_EQ(read_file_bytes(out + "/" + name), file.contents) << name;
  }
}

TEST(iso_readers, isoinfo_lists_and_extracts_every_entry) {
  if (!have_program("/usr/bin/isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  reader_fixture f;
  temp_tree dir;
  std::string iso = f.write_to(dir);

  command_result list = run_command("/usr/bin/isoinfo -i '" + iso + "' -l 2>&1");
  ASSERT_EQ(list.status, 0) << list.out;
  // "Directory listing of /DOCS/" heads each directory; entries read
  // "----------   0    0    0     5000 Dec 22 2026 [     33 00]  MANUAL.DOC;1 ".
  std::map<std::string, long> listing;
  // The directory that the following entries belong to. The heading ends in a slash, so "/DOCS/"
  // and "MANUAL.DOC;1" join directly.
  std::string current;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string heading = "Directory listing of ";
    if (line.rfind(heading, 0) == 0) {
      current = line.substr(heading.size());
      continue;
    }
    // The bracket closes the columns before the name. Lines without it, such as blank ones, are no
    // entries.
    std::size_t bracket = line.find("]  ");
    if (bracket == std::string::npos || line.empty()) continue;
    std::string name = line.substr(bracket + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // isoinfo also lists the records for the directory itself and its parent, which the expected
    // listing does not hold.
    if (name == "." || name == "..") continue;
    std::istringstream fields(line.substr(0, bracket));
    std::string mode, links, owner, group;
    long size = 0;
    fields >> mode >> links >> owner >> group >> size;
    listing[current + name] = mode[0] == 'd' ? -1 : size;
  }
  EXPECT_EQ(listing, f.expected_listing(true));

  for (const source_file& file : f.files) {
    // Error output is not merged here, because the standard output is compared byte by byte with
    // the file.
    command_result data = run_command("/usr/bin/isoinfo -i '" + iso + "' -x '/" + file.iso_path + "'");
    EXPECT_EQ(data.status, 0);
    EXPECT_EQ(data.out, file.contents) << file.iso_path;
  }
}

TEST(iso_readers, pycdlib_walks_and_extracts_every_entry) {
  // The interpreter may be there without the module, so the import is tried as well.
  if (!have_program("/usr/bin/python3") ||
      run_command("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null").status != 0)
    GTEST_SKIP() << "python3-pycdlib is not installed";
  reader_fixture f;
  temp_tree dir;
  std::string iso = f.write_to(dir);
  std::string script = dir.path("walk.py");
  std::string out = dir.path("x");
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts. It prints "D path" for a directory and "F path size" for a file.
  std::ofstream(script) << R"(import os, sys
import pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for parent, dirs, files in iso.walk(iso_path='/'):
    base = '' if parent == '/' else parent
    os.makedirs(sys.argv[2] + base, exist_ok=True)
    for d in dirs:
        print('D', base + '/' + d)
    for name in files:
        path = base + '/' + name
        iso.get_file_from_iso(sys.argv[2] + path, iso_path=path)
        print('F', path, os.path.getsize(sys.argv[2] + path))
iso.close()
)";
  command_result walk = run_command("/usr/bin/python3 '" + script + "' '" + iso + "' '" + out + "' 2>&1");
  ASSERT_EQ(walk.status, 0) << walk.out;

  std::map<std::string, long> listing;
  std::istringstream lines(walk.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, path;
    // Stays -1 for a directory line, which carries no size, and so matches the mark in the
    // expected listing.
    long size = -1;
    fields >> kind >> path;
    if (kind == "F") fields >> size;
    listing[path] = size;
  }
  EXPECT_EQ(listing, f.expected_listing(true));
  // The script saves under the ISO path, so the extracted files keep ";1" in their names.
  for (const source_file& file : f.files)
    EXPECT_EQ(read_file_bytes(out + "/" + file.iso_path), file.contents) << file.iso_path;
}
