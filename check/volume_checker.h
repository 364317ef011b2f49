// What the check of one volume holds while it runs, shared by its parts:
// volume_check.cpp runs them in order and makes the report;
// volume_descriptors.cpp reads the system area and the descriptor set;
// volume_path_tables.cpp the two path tables against the hierarchy;
// volume_walk.cpp walks the directory hierarchy record by record;
// volume_extents.cpp checks that every extent lies in the volume, that none
// overlaps another, and what follows the volume.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/findings.h"
#include "check/image_passes.h"
#include "check/level1_rules.h"
#include "check/volume_check.h"
#include "image/stream.h"
#include "tree/scan.h"

namespace volume_checking {

constexpr uint32_t system_area_sectors = 16;
constexpr uint32_t most_descriptors = 32;  // a set longer than this is no volume we can read
constexpr unsigned deepest_walked = 255;   // beyond this a hierarchy is a trap, not a volume
constexpr uint32_t piece_bytes = 512 * sector_size;
constexpr uint32_t none = UINT32_MAX;

inline uint8_t byte(const std::string& b, std::size_t at) { return static_cast<uint8_t>(b[at]); }
inline uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(byte(b, at) | byte(b, at + 1) << 8);
}
inline uint16_t be16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(byte(b, at) << 8 | byte(b, at + 1));
}
inline uint32_t le32(const std::string& b, std::size_t at) {
  return uint32_t{byte(b, at)} | uint32_t{byte(b, at + 1)} << 8 | uint32_t{byte(b, at + 2)} << 16 |
         uint32_t{byte(b, at + 3)} << 24;
}
inline uint32_t be32(const std::string& b, std::size_t at) {
  return uint32_t{byte(b, at)} << 24 | uint32_t{byte(b, at + 1)} << 16 | uint32_t{byte(b, at + 2)} << 8 |
         uint32_t{byte(b, at + 3)};
}

inline uint32_t sectors_of(uint32_t size) {
  return static_cast<uint32_t>((uint64_t{size} + sector_size - 1) / sector_size);
}
inline uint64_t offset_of(uint32_t sector) { return uint64_t{sector} * sector_size; }

// Where the first byte other than zero stands in b from `from` up to `to`,
// or `to` when there is none: what pads a sector, a table or an area must be
// zero.
inline std::size_t first_nonzero(const std::string& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (b[i] != 0) return i;
  return to;
}

// Unsigned bytes; a string that is a prefix of another comes first.
int compare_bytes(const std::string& a, const std::string& b);

// One directory found by walking the hierarchy from the root record. What
// is kept of a walk grows with the directories; of a file only its extent.
struct found_dir {
  std::string path;        // ISO path: "" for the root, "DOCS/SUB"
  std::string identifier;  // the byte 0 for the root
  uint32_t extent = 0;
  uint32_t size = 0;
  std::size_t parent = 0;  // index into the list of found directories
  unsigned level = 1;
  std::vector<std::size_t> children;  // subdirectories, as found
  uint32_t record_sector = 0;         // where the record that names it stands
};

// A directory's walk, carried from one piece of its extent to the next.
struct directory_walk {
  std::size_t index = 0;             // into the list of found directories
  image_entry itself;                // as its '.' record has it
  std::vector<image_entry> records;  // only when a receiver takes them
  std::string previous_name, previous_ext;
  dos_readings readings;
  std::size_t count = 0;  // records walked, '.' and '..' among them
  bool stopped = false;   // at a record it cannot read
};

struct path_record {
  uint32_t extent = 0;
  uint16_t parent = 0;
  std::string identifier;
  uint8_t attribute_length = 0;
};

// What uses a run of sectors. A file is named only when it overlaps
// something, from its record read again: its directory and the record's
// offset in the directory's extent.
struct extent_use {
  enum kind_of_use : uint8_t { descriptors, table_l, table_m, directory, file };
  uint32_t first;
  uint32_t sectors;
  kind_of_use kind;
  uint32_t dir = 0;        // the directory, or the file's
  uint32_t record = none;  // a file's record in its directory's extent
};

using outcome = image_passes::outcome;

class volume_checker {
 public:
  explicit volume_checker(image_source& source) : passes_(source) {}

  // volume_check.cpp
  image_check run();
  void hand_directories_to(const directory_receiver& take) { take_ = take; }
  void accept_punctuation_marks() { punctuation_ = true; }

 private:
  // volume_check.cpp: the result, and what every part reports through.
  image_check finish(bool readable);
  std::string dir_where(const found_dir& d) const;
  uint16_t both16(const std::string& b, std::size_t at, uint32_t sector, const std::string& where, const char* field);
  uint32_t both32(const std::string& b, std::size_t at, uint32_t sector, const std::string& where, const char* field);
  uint32_t both_halves(uint32_t little, uint32_t big, uint32_t sector, const std::string& where, const char* field);
  void report(uint32_t sector, const std::string& where, const rule_finding& f);

  // volume_descriptors.cpp
  void check_system_area(const std::string& b, outcome how);
  void want_descriptor(uint32_t sector);
  void read_descriptor(uint32_t sector, const std::string& b, outcome how);
  void end_of_descriptors(uint32_t after);
  void read_primary(const std::string& b);

  // volume_path_tables.cpp
  void want_path_table(uint32_t location, bool little);
  std::vector<path_record> read_path_table(const std::string& b, uint32_t location, bool little,
                                           const std::string& name);
  std::vector<std::size_t> path_table_order(std::vector<uint16_t>& parent_numbers) const;
  std::string table_where(const std::string& name, std::size_t i, const path_record& r) const;
  void check_table_order(const std::vector<path_record>& table, uint32_t location, const std::string& name);
  void check_path_tables();

  // volume_walk.cpp
  void want_directory(std::size_t index);
  void want_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from);
  void take_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from, const std::string& b, outcome how);
  void walk_piece(directory_walk& walk, uint32_t from, const std::string& b);
  void check_dot_record(const found_dir& dir, std::size_t count, const std::string& id, const image_entry& entry,
                        const std::string& b, std::size_t at, uint32_t sector);
  void take_entry(std::size_t index, const std::string& id, const image_entry& entry, const std::string& where,
                  uint32_t record);
  static constexpr std::size_t no_directory = static_cast<std::size_t>(-1);
  std::size_t descend(std::size_t parent, const std::string& id, const image_entry& entry, const std::string& where);
  const found_dir* extent_met(uint32_t first, uint32_t sectors);

  // volume_extents.cpp
  void check_length();
  bool extent_inside(uint32_t extent, uint32_t size, uint32_t sector, const std::string& where);
  void check_overlaps();
  std::map<std::size_t, std::string> name_files(const std::vector<std::pair<std::size_t, std::size_t>>& overlapping);

  image_passes passes_;
  findings found_;
  image_check result_;
  directory_receiver take_;
  bool punctuation_ = false;  // -m: the punctuation DOS takes in names is no problem
  bool pvd_read_ = false;
  std::vector<found_dir> dirs_;
  std::map<uint32_t, std::size_t> directory_extents_;  // first sector: the directory walked there
  std::vector<extent_use> extents_;
  std::vector<path_record> table_l_, table_m_;
};

}  // namespace volume_checking
