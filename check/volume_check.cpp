#include "check/volume_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "check/findings.h"
#include "check/image_passes.h"
#include "check/level1_rules.h"
#include "platform/dos_name.h"

namespace {

constexpr uint32_t sector_bytes = 2048;
constexpr uint32_t system_area_sectors = 16;
constexpr uint32_t most_descriptors = 32;  // a set longer than this is no volume we can read
constexpr unsigned max_levels = deepest_level;
constexpr unsigned deepest_walked = 255;  // beyond this a hierarchy is a trap, not a volume
constexpr std::size_t root_record = 156;
constexpr uint32_t piece_bytes = 512 * sector_bytes;
constexpr uint32_t none = UINT32_MAX;

uint8_t byte(const std::string& b, std::size_t at) { return static_cast<uint8_t>(b[at]); }
uint16_t le16(const std::string& b, std::size_t at) { return static_cast<uint16_t>(byte(b, at) | byte(b, at + 1) << 8); }
uint16_t be16(const std::string& b, std::size_t at) { return static_cast<uint16_t>(byte(b, at) << 8 | byte(b, at + 1)); }
uint32_t le32(const std::string& b, std::size_t at) {
  return uint32_t{byte(b, at)} | uint32_t{byte(b, at + 1)} << 8 | uint32_t{byte(b, at + 2)} << 16 |
         uint32_t{byte(b, at + 3)} << 24;
}
uint32_t be32(const std::string& b, std::size_t at) {
  return uint32_t{byte(b, at)} << 24 | uint32_t{byte(b, at + 1)} << 16 | uint32_t{byte(b, at + 2)} << 8 |
         uint32_t{byte(b, at + 3)};
}

uint32_t sectors_of(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} + sector_bytes - 1) / sector_bytes); }
uint64_t offset_of(uint32_t sector) { return uint64_t{sector} * sector_bytes; }

// Unsigned bytes; a string that is a prefix of another comes first.
int compare_bytes(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The name and extension of a record's identifier, without the version.
std::pair<std::string, std::string> split_identifier(const std::string& id, bool directory) {
  if (directory) return {id, ""};
  std::string base = without_version(id);
  std::size_t dot = base.find('.');
  if (dot == std::string::npos) return {base, ""};
  return {base.substr(0, dot), base.substr(dot + 1)};
}

bool is_joliet(const std::string& svd) {
  // The escape sequences of UCS-2 levels 1 to 3.
  for (const char* level : {"%/@", "%/C", "%/E"})
    if (svd.compare(88, 3, level) == 0) return true;
  return false;
}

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
  std::size_t index = 0;  // into the list of found directories
  image_entry itself;     // as its '.' record has it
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
  uint32_t dir = 0;          // the directory, or the file's
  uint32_t record = none;  // a file's record in its directory's extent
};

using outcome = image_passes::outcome;

class checker {
 public:
  explicit checker(image_source& source) : passes_(source) {}

  image_check run() {
    passes_.want(0, offset_of(system_area_sectors),
                 [this](const std::string& b, outcome how) { check_system_area(b, how); });
    want_descriptor(system_area_sectors);
    if (!passes_.run()) {
      found_.problem(0, "image", "cannot be read");
      return finish(false);
    }
    result_.image_length = passes_.image_length();
    if (!pvd_read_) return finish(false);
    if (result_.unchecked.empty()) result_.unchecked = passes_.limit();
    check_length();
    check_path_tables();
    check_overlaps();  // may read the image once more, to name the files it reports
    return finish(true);
  }

  void hand_directories_to(const directory_receiver& take) { take_ = take; }
  void accept_punctuation_marks() { punctuation_ = true; }

 private:
  image_check finish(bool readable) {
    result_.readable = readable;
    result_.problems = found_.problems();
    result_.problem_count = found_.problem_count();
    result_.notes = found_.notes();
    return std::move(result_);
  }

  std::string dir_where(const found_dir& d) const { return d.path.empty() ? "/" : "/" + shown_path_of(d.path); }
  static std::string shown_path_of(const std::string& iso_path) { return shown_path(iso_path).substr(1); }

  uint16_t both16(const std::string& b, std::size_t at, uint32_t sector, const std::string& where, const char* field) {
    return static_cast<uint16_t>(both_halves(le16(b, at), be16(b, at + 2), sector, where, field));
  }
  uint32_t both32(const std::string& b, std::size_t at, uint32_t sector, const std::string& where, const char* field) {
    return both_halves(le32(b, at), be32(b, at + 4), sector, where, field);
  }
  // A both-byte field's little-endian half, which is the one taken.
  uint32_t both_halves(uint32_t little, uint32_t big, uint32_t sector, const std::string& where, const char* field) {
    if (little != big)
      found_.problem(sector, where, std::string(field) + ": both-byte halves disagree (" + std::to_string(little) +
                                        " and " + std::to_string(big) + ")");
    return little;
  }

  void check_system_area(const std::string& b, outcome how) {
    if (how != outcome::whole) return;  // the image's length tells
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i] != 0) {
        found_.note(static_cast<uint32_t>(i / sector_bytes), "system area",
                    "holds data (a boot or partition record, say), which DOS does not read");
        return;
      }
  }

  // The volume descriptor set, one sector after another up to its terminator.
  void want_descriptor(uint32_t sector) {
    passes_.want(offset_of(sector), sector_bytes,
                 [this, sector](const std::string& b, outcome how) { read_descriptor(sector, b, how); });
  }

  void read_descriptor(uint32_t sector, const std::string& b, outcome how) {
    const char* where = sector == system_area_sectors ? "primary volume descriptor" : "volume descriptor set";
    if (how == outcome::refused) return;  // the reading's limit says it
    if (how == outcome::image_ended) {
      found_.problem(sector, where, "the image ends before it");
      return;
    }
    if (b.compare(1, 5, "CD001") != 0) {
      if (sector == system_area_sectors)
        found_.problem(sector, where, "not a primary volume descriptor: this is no ISO 9660 image");
      else
        found_.problem(sector, where, "ends without a volume descriptor set terminator");
      end_of_descriptors(sector);
      return;
    }
    if (byte(b, 6) != 1) found_.problem(sector, where, "Volume Descriptor Version is not 1");
    const uint8_t type = byte(b, 0);
    if (sector == system_area_sectors) {
      if (type != 1) {
        found_.problem(sector, where, "not a primary volume descriptor: type " + std::to_string(type));
        return;
      }
      read_primary(b);
    } else if (type == 255) {
      end_of_descriptors(sector + 1);
      return;
    } else if (type == 2 && is_joliet(b)) {
      found_.note(sector, "supplementary volume descriptor", "Joliet names are present and not checked (only the primary volume is)");
    } else if (type == 0) {
      found_.note(sector, "boot record", "a boot record is present and not checked");
    } else if (type <= 3) {
      found_.note(sector, "volume descriptor type " + std::to_string(type), "present and not checked");
    } else {
      found_.problem(sector, where, "unknown volume descriptor type " + std::to_string(type));
    }
    if (sector + 1 >= system_area_sectors + most_descriptors) {
      found_.problem(sector, where, "no volume descriptor set terminator in " + std::to_string(most_descriptors) + " sectors");
      end_of_descriptors(sector + 1);
      return;
    }
    want_descriptor(sector + 1);
  }

  void end_of_descriptors(uint32_t after) {
    extents_.push_back({0, after, extent_use::descriptors});
  }

  void read_primary(const std::string& b) {
    pvd_read_ = true;
    const uint32_t s = system_area_sectors;
    const std::string where = "primary volume descriptor";
    std::string id = b.substr(40, 32);
    id.erase(id.find_last_not_of(' ') + 1);
    result_.volume_id = id;
    result_.volume_sectors = both32(b, 80, s, where, "Volume Space Size");
    both16(b, 120, s, where, "Volume Set Size");
    both16(b, 124, s, where, "Volume Sequence Number");
    uint16_t block = both16(b, 128, s, where, "Logical Block Size");
    if (block != sector_bytes) found_.problem(s, where, "Logical Block Size is " + std::to_string(block) + ", not 2048");
    result_.path_table_size = both32(b, 132, s, where, "Path Table Size");
    result_.path_table_l = le32(b, 140);
    result_.path_table_m = be32(b, 148);
    if (byte(b, 881) != 1) found_.problem(s, where, "File Structure Version is not 1");
    static const std::pair<std::size_t, const char*> dates[] = {
        {813, "Volume Creation Date and Time"}, {830, "Volume Modification Date and Time"},
        {847, "Volume Expiration Date and Time"}, {864, "Volume Effective Date and Time"}};
    for (const auto& [at, field] : dates) {
      std::string wrong = descriptor_date_problem(reinterpret_cast<const uint8_t*>(b.data() + at));
      if (!wrong.empty()) found_.problem(s, where, std::string(field) + " " + wrong);
    }

    if (byte(b, root_record) != 34 || byte(b, root_record + 32) != 1 || byte(b, root_record + 33) != 0) {
      found_.problem(s, where, "the root directory record is malformed");
      return;
    }
    result_.root_extent = both32(b, root_record + 2, s, where, "root record Location of Extent");
    result_.root_size = both32(b, root_record + 10, s, where, "root record Data Length");
    if ((byte(b, root_record + 25) & 2) == 0) found_.problem(s, where, "the root record is not a directory");

    want_path_table(result_.path_table_l, true);
    want_path_table(result_.path_table_m, false);
    found_dir root;
    root.identifier = std::string(1, '\0');
    root.extent = result_.root_extent;
    root.size = result_.root_size;
    root.record_sector = s;
    dirs_.push_back(root);
    directory_extents_.emplace(root.extent, 0);
    want_directory(0);
  }

  // What follows the volume is none of it: padding that a writer or a
  // recorder added, which readers never reach. Only a volume that the image
  // cuts short is wrong.
  void check_length() {
    const uint64_t length = result_.image_length;
    const uint64_t volume = offset_of(result_.volume_sectors);
    if (length < volume) {
      if (length % sector_bytes != 0)
        found_.problem(0, "image", "length " + std::to_string(length) + " is not a whole number of sectors");
      found_.problem(system_area_sectors, "primary volume descriptor",
                     "Volume Space Size " + std::to_string(result_.volume_sectors) + " x 2048 is not the image length " +
                         std::to_string(length));
      return;
    }
    if (length == volume) return;
    const uint64_t sectors = (length - volume) / sector_bytes, bytes = (length - volume) % sector_bytes;
    std::string told = sectors == 0 ? "" : std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors");
    if (bytes != 0) told += (sectors == 0 ? "" : " and ") + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    found_.note(result_.volume_sectors, "image",
                told + " after the volume, " + (passes_.data_end() <= volume ? "all zero" : "not all zero") +
                    ": not part of it, and never read");
  }

  bool extent_inside(uint32_t extent, uint32_t size, uint32_t sector, const std::string& where) {
    if (extent < system_area_sectors || uint64_t{extent} + sectors_of(size) > result_.volume_sectors) {
      found_.problem(sector, where,
                     "extent " + std::to_string(extent) + " of " + std::to_string(size) + " bytes lies outside the volume");
      return false;
    }
    return true;
  }

  // ---------------------------------------------------------------- directories

  // A directory's extent is read in pieces of whole sectors, each walked as
  // it comes and the next asked for then, so that no directory is ever held
  // whole however long it is, nor asked for beyond the end of the image.
  // Records never cross a sector, so a piece ends between two of them.
  void want_directory(std::size_t index) {
    const found_dir& d = dirs_[index];
    if (!extent_inside(d.extent, d.size, d.record_sector, dir_where(d))) return;
    if (d.size == 0) {
      found_.problem(d.record_sector, dir_where(d), "directory has an empty extent");
      return;
    }
    extents_.push_back({d.extent, sectors_of(d.size), extent_use::directory, static_cast<uint32_t>(index)});
    auto walk = std::make_shared<directory_walk>();
    walk->index = index;
    walk->itself.path = d.path;
    walk->itself.directory = true;
    walk->itself.extent = d.extent;
    walk->itself.size = d.size;
    walk->itself.record_sector = d.extent;
    want_piece(walk, 0);
  }

  void want_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from) {
    const found_dir& d = dirs_[walk->index];
    passes_.want(offset_of(d.extent) + from, std::min(piece_bytes, d.size - from),
                 [this, walk, from](const std::string& b, outcome how) { take_piece(walk, from, b, how); });
  }

  void take_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from, const std::string& b, outcome how) {
    const uint32_t extent = walk->itself.extent, size = walk->itself.size;
    if (how == outcome::image_ended)
      found_.problem(extent, dir_where(dirs_[walk->index]), "directory extent could not be read whole");
    if (how == outcome::whole) walk_piece(*walk, from, b);  // may add directories
    if (how == outcome::whole && !walk->stopped && size - from > piece_bytes) {
      want_piece(walk, from + piece_bytes);
      return;
    }
    if (walk->count < 2 && !walk->stopped && how == outcome::whole)
      found_.problem(extent, dir_where(dirs_[walk->index]), "lacks its '.' and '..' records");
    if (take_) take_(walk->itself, walk->records);
  }

  // The records of one piece of a directory extent, from byte `from` of the
  // extent; subdirectories are asked for in turn.
  void walk_piece(directory_walk& walk, uint32_t from, const std::string& b) {
    const found_dir dir = dirs_[walk.index];
    const std::string where = dir_where(dir);
    std::size_t at = 0;
    while (at < b.size()) {
      const std::size_t in_sector = at % sector_bytes;
      const auto sector = static_cast<uint32_t>(dir.extent + (from + at) / sector_bytes);
      const std::size_t length = byte(b, at);
      if (length == 0) {
        // The rest of the sector is unused and must be zero.
        std::size_t sector_end = std::min(b.size(), at - in_sector + sector_bytes);
        for (std::size_t i = at; i < sector_end; ++i)
          if (b[i] != 0) {
            found_.problem(sector, where,
                           "nonzero byte after the last record of a sector, at offset " + std::to_string(from + i));
            break;
          }
        at = sector_end;
        continue;
      }
      const std::string record_where = where + " record at offset " + std::to_string(from + at);
      if (in_sector + length > sector_bytes || at + length > b.size()) {
        found_.problem(sector, record_where, "crosses a sector boundary or the end of the extent");
        walk.stopped = true;
        return;
      }
      const std::size_t id_length = length < 34 ? 0 : byte(b, at + 32);
      if (length < 34 || 33 + id_length > length || id_length == 0) {
        found_.problem(sector, record_where,
                       "has length " + std::to_string(length) + " and identifier length " + std::to_string(id_length));
        walk.stopped = true;
        return;
      }
      if (length % 2 != 0) found_.problem(sector, record_where, "has an odd length");
      if (byte(b, at + 1) != 0) found_.problem(sector, record_where, "has an extended attribute record");
      const std::string id = b.substr(at + 33, id_length);
      image_entry entry;
      entry.record_sector = sector;
      entry.extent = both32(b, at + 2, sector, record_where, "Location of Extent");
      entry.size = both32(b, at + 10, sector, record_where, "Data Length");
      std::memcpy(entry.date, b.data() + at + 18, 7);
      entry.flags = byte(b, at + 25);
      entry.directory = (entry.flags & 2) != 0;
      if (both16(b, at + 28, sector, record_where, "Volume Sequence Number") != 1)
        found_.problem(sector, record_where, "has a Volume Sequence Number other than 1");
      if (id_length % 2 == 0 && 33 + id_length < length && byte(b, at + 33 + id_length) != 0)
        found_.problem(sector, record_where, "has a nonzero padding byte");

      if (walk.count == 0 || walk.count == 1) {
        check_dot_record(dir, walk.count, id, entry, b, at, sector);
        if (walk.count == 0) std::memcpy(walk.itself.date, entry.date, sizeof entry.date);
      } else if (id_length == 1 && byte(b, at + 33) <= 1) {
        found_.problem(sector, record_where, "a further '.' or '..' record");
      } else {
        entry.path = dir.path.empty() ? id : dir.path + "/" + id;
        const std::string entry_where = "/" + shown_path_of(entry.path);
        auto [name, ext] = split_identifier(id, entry.directory);
        if (walk.count > 2) {
          int order = compare_bytes(walk.previous_name, name);
          if (order == 0) order = compare_bytes(walk.previous_ext, ext);
          if (order >= 0)
            found_.problem(sector, entry_where,
                           "is out of order or repeated after " + walk.previous_name +
                               (walk.previous_ext.empty() ? "" : "." + walk.previous_ext));
        }
        walk.previous_name = name;
        walk.previous_ext = ext;
        const std::string read_as = walk.readings.met_before(name, ext, entry_where);
        if (!read_as.empty()) found_.problem(sector, entry_where, read_as_one_problem(read_as));
        take_entry(walk.index, id, entry, entry_where, static_cast<uint32_t>(from + at));
        if (take_) walk.records.push_back(std::move(entry));
      }
      ++walk.count;
      at += length;
    }
  }

  void check_dot_record(const found_dir& dir, std::size_t count, const std::string& id, const image_entry& entry,
                        const std::string& b, std::size_t at, uint32_t sector) {
    const std::string where = dir_where(dir);
    const bool self = count == 0;
    const found_dir& target = self ? dir : dirs_[dir.parent];
    const char* name = self ? "'.'" : "'..'";
    if (id.size() != 1 || static_cast<uint8_t>(id[0]) != (self ? 0 : 1)) {
      found_.problem(sector, where, "record " + std::to_string(count + 1) + " is not " + name);
      return;
    }
    if (!entry.directory) found_.problem(sector, where, std::string(name) + " is not flagged as a directory");
    if (entry.extent != target.extent || entry.size != target.size)
      found_.problem(sector, where,
                     std::string(name) + " points at extent " + std::to_string(entry.extent) + " size " +
                         std::to_string(entry.size) + ", expected " + std::to_string(target.extent) + " size " +
                         std::to_string(target.size));
    if (!self) return;
    for (const rule_finding& f : record_date_findings(entry.date)) report(sector, where, f);
    // Rock Ridge marks itself in the System Use field of the root's '.' record.
    const std::size_t use = at + 34;
    if (dir.path.empty() && use + 7 <= at + byte(b, at) && b.compare(use, 2, "SP") == 0)
      found_.note(sector, where, "Rock Ridge fields are present and not checked (only the primary volume is)");
  }

  void report(uint32_t sector, const std::string& where, const rule_finding& f) {
    if (f.note)
      found_.note(sector, where, f.text);
    else
      found_.problem(sector, where, f.text);
  }

  // record: where the entry's record stands in the extent of directory index.
  void take_entry(std::size_t index, const std::string& id, const image_entry& entry, const std::string& where,
                  uint32_t record) {
    const uint32_t sector = entry.record_sector;
    bool punctuated = false;
    for (const rule_finding& f : identifier_findings(id, entry.directory)) {
      punctuated = punctuated || f.punctuation;
      if (!f.punctuation || !punctuation_) report(sector, where, f);
    }
    if (punctuated) ++result_.punctuated;
    for (const rule_finding& f : record_date_findings(entry.date)) report(sector, where, f);
    if ((entry.flags & 0x80) != 0)
      found_.problem(sector, where, "is one section of a multi-extent file, which Level 1 does not allow");
    if (entry.directory) {
      ++result_.directories;
      std::size_t child = descend(index, id, entry, where);
      if (child != no_directory) want_directory(child);
      return;
    }
    ++result_.files;
    if (entry.size > 0 && extent_inside(entry.extent, entry.size, sector, where))
      extents_.push_back({entry.extent, sectors_of(entry.size), extent_use::file, static_cast<uint32_t>(index), record});
  }

  static constexpr std::size_t no_directory = static_cast<std::size_t>(-1);

  // The new directory's index, or no_directory when it is not walked.
  std::size_t descend(std::size_t parent, const std::string& id, const image_entry& entry, const std::string& where) {
    found_dir child;
    child.path = entry.path;
    child.identifier = id;
    child.extent = entry.extent;
    child.size = entry.size;
    child.parent = parent;
    child.level = dirs_[parent].level + 1;
    child.record_sector = entry.record_sector;
    // The first level too deep is told; what lies below it goes with it.
    if (child.level == max_levels + 1)
      found_.problem(entry.record_sector, where,
                     "lies " + std::to_string(child.level) + " levels deep; Level 1 and DOS allow " + std::to_string(max_levels));
    if (child.level > deepest_walked) {
      if (result_.unchecked.empty())
        result_.unchecked = "directories more than " + std::to_string(deepest_walked) + " levels deep are not walked";
      return no_directory;
    }
    if (const found_dir* other = extent_met(child.extent, sectors_of(child.size))) {
      found_.problem(entry.record_sector, where,
                     other->extent == child.extent
                         ? "reuses the extent " + std::to_string(child.extent) + " of another directory"
                         : "extent " + std::to_string(child.extent) + " overlaps directory " + dir_where(*other) +
                               "; not walked");
      return no_directory;
    }
    dirs_[parent].children.push_back(dirs_.size());
    dirs_.push_back(child);
    return dirs_.size() - 1;
  }

  // A directory whose extent meets one already taken, or none. Each sector
  // is walked as a directory once at most: a loop, or extents that overlap,
  // cannot have the check read the same records again and again.
  const found_dir* extent_met(uint32_t first, uint32_t sectors) {
    const uint64_t end = uint64_t{first} + std::max<uint32_t>(sectors, 1);
    auto after = directory_extents_.lower_bound(first);
    const found_dir* met = nullptr;
    if (after != directory_extents_.end() && after->first < end) met = &dirs_[after->second];
    if (met == nullptr && after != directory_extents_.begin()) {
      auto before = std::prev(after);
      if (uint64_t{dirs_[before->second].extent} + std::max<uint32_t>(sectors_of(dirs_[before->second].size), 1) > first)
        met = &dirs_[before->second];
    }
    if (met == nullptr) directory_extents_.emplace(first, dirs_.size());
    return met;
  }

  // ---------------------------------------------------------------- path tables

  void want_path_table(uint32_t location, bool little) {
    const uint32_t size = result_.path_table_size;
    const std::string name = little ? "type L path table" : "type M path table";
    if (location < system_area_sectors || uint64_t{location} + sectors_of(size) > result_.volume_sectors) {
      found_.problem(system_area_sectors, name,
                     "at sector " + std::to_string(location) + " of " + std::to_string(size) + " bytes lies outside the volume");
      return;
    }
    extents_.push_back({location, sectors_of(size), little ? extent_use::table_l : extent_use::table_m});
    passes_.want(offset_of(location), uint64_t{sectors_of(size)} * sector_bytes,
                 [this, location, little, name](const std::string& b, outcome how) {
                   if (how == outcome::image_ended) found_.problem(location, name, "could not be read whole");
                   if (how != outcome::whole) return;
                   (little ? table_l_ : table_m_) = read_path_table(b, location, little, name);
                 });
  }

  std::vector<path_record> read_path_table(const std::string& b, uint32_t location, bool little, const std::string& name) {
    std::vector<path_record> records;
    const std::size_t size = result_.path_table_size;
    std::size_t at = 0;
    while (at < size) {
      const auto sector = static_cast<uint32_t>(location + at / sector_bytes);
      std::size_t n = byte(b, at);
      std::size_t length = 8 + n + (n % 2);
      if (n == 0 || at + length > size) {
        found_.problem(sector, name,
                       "record " + std::to_string(records.size() + 1) + " at offset " + std::to_string(at) +
                           " does not fit the Path Table Size " + std::to_string(size));
        break;
      }
      path_record record;
      record.attribute_length = byte(b, at + 1);
      record.extent = little ? le32(b, at + 2) : be32(b, at + 2);
      record.parent = little ? le16(b, at + 6) : be16(b, at + 6);
      record.identifier = b.substr(at + 8, n);
      if (n % 2 != 0 && byte(b, at + 8 + n) != 0)
        found_.problem(sector, name, "record " + std::to_string(records.size() + 1) + " has a nonzero padding byte");
      records.push_back(record);
      at += length;
    }
    // What follows the table in its last sector must be zero, or the size field cut the table short.
    for (std::size_t i = size; i < b.size(); ++i)
      if (b[i] != 0) {
        found_.problem(static_cast<uint32_t>(location + i / sector_bytes), name, "nonzero bytes after its Path Table Size");
        break;
      }
    return records;
  }

  // The directory order of the path table: level, then the parent's number, then the identifier.
  std::vector<std::size_t> path_table_order(std::vector<uint16_t>& parent_numbers) const {
    std::vector<std::size_t> order{0};
    parent_numbers.assign(1, 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::vector<std::size_t> children = dirs_[order[i]].children;
      std::sort(children.begin(), children.end(), [this](std::size_t a, std::size_t b) {
        return compare_bytes(dirs_[a].identifier, dirs_[b].identifier) < 0;
      });
      for (std::size_t child : children) {
        order.push_back(child);
        parent_numbers.push_back(static_cast<uint16_t>(i + 1));
      }
    }
    return order;
  }

  std::string table_where(const std::string& name, std::size_t i, const path_record& r) const {
    return name + " record " + std::to_string(i + 1) + " (" + (i == 0 ? "root" : r.identifier) + ")";
  }

  void check_table_order(const std::vector<path_record>& table, uint32_t location, const std::string& name) {
    std::vector<unsigned> levels;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const path_record& r = table[i];
      const std::string where = table_where(name, i, r);
      if (r.attribute_length != 0) found_.problem(location, where, "has an extended attribute record");
      if (i == 0) {
        if (r.identifier != std::string(1, '\0') || r.parent != 1) found_.problem(location, where, "is not the root");
        levels.push_back(1);
        continue;
      }
      if (r.parent < 1 || r.parent > i) {
        found_.problem(location, where, "has parent number " + std::to_string(r.parent) + ", not that of an earlier record");
        levels.push_back(levels.back());
        continue;
      }
      levels.push_back(levels[r.parent - 1] + 1);
      const path_record& p = table[i - 1];
      bool ordered = levels[i] > levels[i - 1] ||
                     (levels[i] == levels[i - 1] &&
                      (r.parent > p.parent || (r.parent == p.parent && compare_bytes(p.identifier, r.identifier) < 0)));
      if (!ordered) found_.problem(location, where, "is out of order after " + p.identifier);
    }
  }

  void check_path_tables() {
    if (dirs_.empty()) return;
    const std::vector<path_record>& l = table_l_;
    const std::vector<path_record>& m = table_m_;
    const uint32_t at_l = result_.path_table_l, at_m = result_.path_table_m;
    if (l.size() != m.size())
      found_.problem(at_m, "type M path table",
                     "has " + std::to_string(m.size()) + " records, the type L table " + std::to_string(l.size()));
    for (std::size_t i = 0; i < std::min(l.size(), m.size()); ++i)
      if (l[i].extent != m[i].extent || l[i].parent != m[i].parent || l[i].identifier != m[i].identifier)
        found_.problem(at_m, table_where("type M path table", i, m[i]),
                       "differs between the type L (" + l[i].identifier + ", extent " +
                           std::to_string(l[i].extent) + ", parent " + std::to_string(l[i].parent) + ") and type M (" +
                           m[i].identifier + ", extent " + std::to_string(m[i].extent) + ", parent " +
                           std::to_string(m[i].parent) + ") tables");
    check_table_order(l, at_l, "type L path table");
    // Where the tables agree, order faults of the M table would only be reported twice.
    if (m.size() != l.size()) check_table_order(m, at_m, "type M path table");

    std::vector<uint16_t> parents;
    std::vector<std::size_t> order = path_table_order(parents);
    std::size_t expected_size = 0;
    for (std::size_t d : order) expected_size += 8 + dirs_[d].identifier.size() + dirs_[d].identifier.size() % 2;
    if (expected_size != result_.path_table_size)
      found_.problem(system_area_sectors, "primary volume descriptor",
                     "Path Table Size is " + std::to_string(result_.path_table_size) + ", the directories need " +
                         std::to_string(expected_size));
    for (const auto* table : {&l, &m}) {
      const bool little = table == &l;
      const std::string name = little ? "type L path table" : "type M path table";
      const uint32_t location = little ? at_l : at_m;
      if (table->size() != order.size())
        found_.problem(location, name,
                       "lists " + std::to_string(table->size()) + " directories, the hierarchy has " +
                           std::to_string(order.size()));
      for (std::size_t i = 0; i < std::min(table->size(), order.size()); ++i) {
        const path_record& r = (*table)[i];
        const found_dir& d = dirs_[order[i]];
        const std::string where = table_where(name, i, r);
        if (r.identifier != d.identifier) found_.problem(location, where, "the hierarchy has " + dir_where(d) + " here");
        if (r.extent != d.extent)
          found_.problem(location, where,
                         "extent " + std::to_string(r.extent) + ", the directory's is " + std::to_string(d.extent));
        if (r.parent != parents[i])
          found_.problem(location, where,
                         "parent number " + std::to_string(r.parent) + ", expected " + std::to_string(parents[i]));
      }
    }
  }

  void check_overlaps() {
    std::stable_sort(extents_.begin(), extents_.end(),
                     [](const extent_use& a, const extent_use& b) { return a.first < b.first; });
    // Each use against the one that reaches furthest before it.
    std::vector<std::pair<std::size_t, std::size_t>> overlapping;  // (use, the use it overlaps)
    std::size_t furthest = 0;
    for (std::size_t i = 1; i < extents_.size(); ++i) {
      const extent_use& a = extents_[furthest];
      if (uint64_t{a.first} + a.sectors > extents_[i].first) overlapping.emplace_back(i, furthest);
      if (uint64_t{extents_[i].first} + extents_[i].sectors > uint64_t{a.first} + a.sectors) furthest = i;
    }
    if (overlapping.empty()) return;
    std::map<std::size_t, std::string> file_names = name_files(overlapping);
    auto what = [&](std::size_t use) {
      const extent_use& u = extents_[use];
      switch (u.kind) {
        case extent_use::descriptors: return std::string("system area and volume descriptors");
        case extent_use::table_l: return std::string("type L path table");
        case extent_use::table_m: return std::string("type M path table");
        case extent_use::directory: return "directory " + dir_where(dirs_[u.dir]);
        case extent_use::file: break;
      }
      return "file " + file_names[use];
    };
    for (const auto& [use, other] : overlapping) found_.problem(extents_[use].first, what(use), "overlaps " + what(other));
  }

  // The paths of the files among the overlapping uses that can be told,
  // from their records read once more.
  std::map<std::size_t, std::string> name_files(const std::vector<std::pair<std::size_t, std::size_t>>& overlapping) {
    std::map<std::size_t, std::string> names;
    for (std::size_t i = 0; i < overlapping.size() && i < findings::most_problems; ++i)
      for (std::size_t use : {overlapping[i].first, overlapping[i].second}) {
        const extent_use& u = extents_[use];
        if (u.kind != extent_use::file || names.count(use) != 0) continue;
        const found_dir& d = dirs_[u.dir];
        const uint32_t sector = d.extent + u.record / sector_bytes;
        names[use] = dir_where(d) + (d.path.empty() ? "" : "/") + "(record at offset " + std::to_string(u.record) + ")";
        passes_.want(offset_of(sector), sector_bytes, [this, use, &names, &d, at = u.record % sector_bytes](
                                                           const std::string& b, outcome how) {
          if (how != outcome::whole) return;
          const std::string id = b.substr(at + 33, byte(b, at + 32));
          names[use] = shown_path(d.path.empty() ? id : d.path + "/" + id);
        });
      }
    passes_.run();
    return names;
  }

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

}  // namespace

std::string shown_path(const std::string& iso_path) {
  std::string text;
  std::size_t from = 0;
  while (from <= iso_path.size()) {
    std::size_t slash = iso_path.find('/', from);
    if (slash == std::string::npos) slash = iso_path.size();
    text += '/';
    text += without_version(iso_path.substr(from, slash - from));
    from = slash + 1;
  }
  return text;
}

image_check check_image(image_source& source, const directory_receiver& take, bool punctuation) {
  checker c(source);
  c.hand_directories_to(take);
  if (punctuation) c.accept_punctuation_marks();
  return c.run();
}
