/*
 * Checks an ISO 9660 image held in a string and gathers the problems as text instead of stopping
 * at the first. The descriptors supply the root extent and the path table locations; the walk from
 * the root then builds the directory list, which the path tables are compared with. The walk and
 * the path table reader both record the sectors they use, so the overlap check has to come last.
 * Only an image that is too short, or a primary descriptor or root record that cannot be used,
 * ends the run early.
 */
#include "support/iso_checker.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t sector_bytes = 2048;
constexpr std::size_t max_problems = 200;  // a badly broken image would report a problem per record
// The root counts as level 1, so seven levels of directories may lie below it.
constexpr unsigned max_levels = 8;

// One directory found by walking the hierarchy from the root record.
struct found_dir {
  std::string path;        // "" for the root
  std::string identifier;  // the byte 0 for the root
  uint32_t extent = 0;
  uint32_t size = 0;
  // An index stays valid when the list grows, which a pointer would not. The root holds 0, its own
  // index, so its '..' record is expected to point back at the root.
  std::size_t parent = 0;  // index into the list of found directories
  unsigned level = 1;
  // Indices into the same list, in record order; path_table_order sorts a copy of them.
  std::vector<std::size_t> children;  // subdirectories, as found
};

// One path table record, already converted from the byte order of its table, so that records of
// both tables compare directly. The parent is a record number counted from 1, not an index.
struct path_record {
  uint32_t extent = 0;
  uint16_t parent = 0;
  std::string identifier;
  uint8_t attribute_length = 0;
};

// Makes an identifier printable for messages: the single byte 0 becomes "(root)", and bytes
// outside printable ASCII become hex, so the byte 1 shows as \x01.
std::string shown(const std::string& identifier) {
  if (identifier.size() == 1 && identifier[0] == 0) return "(root)";
  std::string text;
  for (unsigned char c : identifier) {
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

// Unsigned bytes; a string that is a prefix of another comes first.
int compare_bytes(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed, which would sort bytes from 0x80 up before the letters.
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
  std::string base = id;
  std::size_t semicolon = base.rfind(';');
  if (semicolon != std::string::npos) base.erase(semicolon);
  std::size_t dot = base.find('.');
  if (dot == std::string::npos) return {base, ""};
  return {base.substr(0, dot), base.substr(dot + 1)};
}

// Holds the state of one check. The image is kept by reference and must outlive the object, and
// run moves the result out, so an object serves for one run.
class checker {
 public:
  explicit checker(const std::string& image) : image_(image) {}

  iso_check run() {
    // A length that is not a multiple of 2048 is reported and the check goes on. Fewer than 18
    // sectors ends it, since the descriptor reads in sectors 16 and 17 do no bounds checks of
    // their own.
    if (image_.size() < 18 * sector_bytes || image_.size() % sector_bytes != 0) {
      problem("image length " + std::to_string(image_.size()) +
              " is not a whole number of sectors holding the system area and both descriptors");
      if (image_.size() < 18 * sector_bytes) return std::move(result_);
    }
    if (!read_descriptors()) return std::move(result_);
    walk_hierarchy();
    check_path_tables();
    check_overlaps();
    return std::move(result_);
  }

 private:
  // Keeps the first 200 problems and then one closing line. That line brings the size to 201,
  // where neither branch applies, so later calls add nothing.
  void problem(const std::string& text) {
    if (result_.problems.size() < max_problems)
      result_.problems.push_back(text);
    else if (result_.problems.size() == max_problems)
      result_.problems.push_back("... further problems left out");
  }

  bool inside(std::size_t offset, std::size_t length) const {
    // Subtracting after the first comparison avoids the overflow that offset + length could have.
    return offset <= image_.size() && length <= image_.size() - offset;
  }
  uint8_t byte(std::size_t at) const { return static_cast<uint8_t>(image_[at]); }
  uint16_t le16(std::size_t at) const { return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8); }
  uint16_t be16(std::size_t at) const { return static_cast<uint16_t>(byte(at) << 8 | byte(at + 1)); }
  uint32_t le32(std::size_t at) const {
    // Each byte is widened to uint32_t before the shift; promoted to int, a high byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{byte(at)} | uint32_t{byte(at + 1)} << 8 | uint32_t{byte(at + 2)} << 16 |
           uint32_t{byte(at + 3)} << 24;
  }
  uint32_t be32(std::size_t at) const {
    return uint32_t{byte(at)} << 24 | uint32_t{byte(at + 1)} << 16 | uint32_t{byte(at + 2)} << 8 |
           uint32_t{byte(at + 3)};
  }
  // Reads a number stored twice, little-endian first and big-endian right after it. A mismatch is
  // reported under the given name, and the little-endian half is used either way, so the rest of
  // the check can continue.
  uint16_t both16(std::size_t at, const std::string& what) {
    uint16_t little = le16(at);
    if (little != be16(at + 2))
      problem(what + ": both-byte halves disagree (" + std::to_string(little) + " and " +
              std::to_string(be16(at + 2)) + ")");
    return little;
  }
  uint32_t both32(std::size_t at, const std::string& what) {
    uint32_t little = le32(at);
    if (little != be32(at + 4))
      problem(what + ": both-byte halves disagree (" + std::to_string(little) + " and " +
              std::to_string(be32(at + 4)) + ")");
    return little;
  }

  bool read_descriptors() {
    const std::size_t pvd = 16 * sector_bytes;
    // Without this descriptor there is no root and no path table location to go on with, so this
    // fails the whole check, while a bad terminator below is only reported.
    if (byte(pvd) != 1 || image_.compare(pvd + 1, 5, "CD001") != 0 || byte(pvd + 6) != 1) {
      problem("sector 16 is not a primary volume descriptor");
      return false;
    }
    const std::size_t term = 17 * sector_bytes;
    if (byte(term) != 255 || image_.compare(term + 1, 5, "CD001") != 0 || byte(term + 6) != 1)
      problem("sector 17 is not a volume descriptor set terminator");

    std::string id = image_.substr(pvd + 40, 32);
    // The label is padded with blanks. For an all-blank label find_last_not_of returns npos, and
    // npos + 1 wraps to 0, so the whole string is erased.
    id.erase(id.find_last_not_of(' ') + 1);
    result_.volume_id = id;
    result_.volume_sectors = both32(pvd + 80, "Volume Space Size");
    both16(pvd + 120, "Volume Set Size");
    both16(pvd + 124, "Volume Sequence Number");
    uint16_t block = both16(pvd + 128, "Logical Block Size");
    if (block != sector_bytes) problem("Logical Block Size is " + std::to_string(block));
    result_.path_table_size = both32(pvd + 132, "Path Table Size");
    // Unlike the both-byte fields, each table location is stored in one byte order only, that of
    // the table it points to.
    result_.path_table_l = le32(pvd + 140);
    result_.path_table_m = be32(pvd + 148);
    if (byte(pvd + 881) != 1) problem("File Structure Version is not 1");
    // Multiplied in 64 bits, because a 32-bit product would wrap from 2097152 sectors (4 GiB) on.
    if (uint64_t{result_.volume_sectors} * sector_bytes != image_.size())
      problem("Volume Space Size " + std::to_string(result_.volume_sectors) + " x 2048 is not the image length " +
              std::to_string(image_.size()));

    // The root record is embedded in the descriptor with a fixed form: 34 bytes long, with an
    // identifier of one byte, 0. In any other form its extent is not used and the walk does not
    // start.
    if (byte(pvd + 156) != 34 || byte(pvd + 156 + 32) != 1 || byte(pvd + 156 + 33) != 0) {
      problem("the root directory record in the volume descriptor is malformed");
      return false;
    }
    result_.root_extent = both32(pvd + 156 + 2, "root record Location of Extent");
    result_.root_size = both32(pvd + 156 + 10, "root record Data Length");
    if ((byte(pvd + 156 + 25) & 2) == 0) problem("the root record in the volume descriptor is not a directory");
    return true;
  }

  // Records of one directory extent; subdirectories are walked in turn.
  void walk_directory(std::size_t index) {
    // A copy, because descend appends to dirs_ and may move its elements while this call still
    // needs the values.
    const found_dir dir = dirs_[index];
    std::string where = dir.path.empty() ? "root directory" : "directory " + dir.path;
    if (!extent_inside(dir.extent, dir.size, where)) return;
    if (dir.size == 0) {
      problem(where + " has an empty extent");
      return;
    }
    extents_.push_back({dir.extent, sectors_of(dir.size), where});

    std::string previous_name, previous_ext;
    std::size_t count = 0;
    std::vector<std::pair<std::size_t, iso_entry>> subdirs;
    const std::size_t begin = std::size_t{dir.extent} * sector_bytes;
    const std::size_t end = begin + dir.size;
    std::size_t at = begin;
    while (at < end) {
      // The extent starts on a sector boundary, so the offset from its start gives the place
      // within the sector.
      std::size_t in_sector = (at - begin) % sector_bytes;
      std::size_t length = byte(at);
      // A record may not cross a sector boundary, so a zero length byte means that the next
      // record, if any, starts in the next sector. With a last record ending at offset 2020, the
      // bytes 2020 to 2047 must be zero and reading resumes at 2048.
      if (length == 0) {
        // The rest of the sector is unused and must be zero.
        std::size_t sector_end = std::min(end, at - in_sector + sector_bytes);
        for (std::size_t i = at; i < sector_end; ++i)
          if (byte(i) != 0) {
            problem(where + ": nonzero byte after the last record of a sector, at offset " +
                    std::to_string(i - begin));
            break;
          }
        at = sector_end;
        continue;
      }
      std::string record_where = where + ", record at offset " + std::to_string(at - begin);
      if (in_sector + length > sector_bytes || at + length > end) {
        problem(record_where + " crosses a sector boundary or the end of the extent");
        return;
      }
      std::size_t id_length = byte(at + 32);
      // The identifier starts at offset 33 and has at least one byte, which makes 34 the shortest
      // record.
      if (length < 34 || 33 + id_length > length || id_length == 0) {
        problem(record_where + " has length " + std::to_string(length) + " and identifier length " +
                std::to_string(id_length));
        return;
      }
      if (length % 2 != 0) problem(record_where + " has an odd length");
      if (byte(at + 1) != 0) problem(record_where + " has an extended attribute record");
      iso_entry entry;
      std::string id = image_.substr(at + 33, id_length);
      // From here on messages name the record by its identifier instead of its offset.
      record_where = where + ", record " + shown(id);
      entry.extent = both32(at + 2, record_where + " Location of Extent");
      entry.size = both32(at + 10, record_where + " Data Length");
      std::memcpy(entry.date, image_.data() + at + 18, 7);
      entry.flags = byte(at + 25);
      entry.directory = (entry.flags & 2) != 0;
      if (both16(at + 28, record_where + " Volume Sequence Number") != 1)
        problem(record_where + " has a Volume Sequence Number other than 1");
      // An even identifier length leaves the 33 fixed bytes plus identifier odd, so a padding byte
      // follows: with 12 bytes, 33 + 12 = 45 and the padding sits at offset 45, making the record
      // 46 long.
      if (id_length % 2 == 0 && byte(at + 33 + id_length) != 0)
        problem(record_where + " has a nonzero padding byte");

      if (count == 0 || count == 1) {
        const bool self = count == 0;
        // The first record must describe this directory and the second its parent, with the extent
        // and size by which the walk reached them. The reference may point into dirs_, so it must
        // not be used after a call to descend.
        const found_dir& target = self ? dir : dirs_[dir.parent];
        const char* name = self ? "'.'" : "'..'";
        if (id_length != 1 || byte(at + 33) != (self ? 0 : 1)) {
          problem(where + ": record " + std::to_string(count + 1) + " is not " + name);
        } else {
          if (!entry.directory) problem(where + ": " + name + " is not flagged as a directory");
          if (entry.extent != target.extent || entry.size != target.size)
            problem(where + ": " + name + " points at extent " + std::to_string(entry.extent) + " size " +
                    std::to_string(entry.size) + ", expected " + std::to_string(target.extent) + " size " +
                    std::to_string(target.size));
        }
      } else {
        // The bytes 0 and 1 are reserved for '.' and '..', which may stand only in the first two
        // places.
        if (id_length == 1 && byte(at + 33) <= 1) {
          problem(record_where + ": a further '.' or '..' record");
        } else {
          auto [name, ext] = split_identifier(id, entry.directory);
          if (!entry.directory && id.find(';') == std::string::npos)
            problem(record_where + ": a file identifier without a version number");
          // The record at count 2 is the first after '.' and '..' and has nothing to be compared
          // with. An equal name and extension is a fault too, and as the version is dropped,
          // "A.B;1" followed by "A.B;2" is reported as repeated.
          if (count > 2) {
            int order = compare_bytes(previous_name, name);
            if (order == 0) order = compare_bytes(previous_ext, ext);
            if (order >= 0) problem(record_where + " is out of order or repeated after " + previous_name +
                                    (previous_ext.empty() ? "" : "." + previous_ext));
          }
          previous_name = name;
          previous_ext = ext;
          entry.path = dir.path.empty() ? id : dir.path + "/" + id;
          if (entry.directory) {
            subdirs.emplace_back(result_.entries.size(), entry);
            // Added before descending, so a directory comes ahead of its contents and the listing
            // is depth first.
            result_.entries.push_back(entry);
            descend(index, id, entry);
          } else {
            // The location of an empty file is checked too, but it takes up no sectors and so has
            // no part in the overlap check.
            if (extent_inside(entry.extent, entry.size, "file " + entry.path) && entry.size > 0)
              extents_.push_back({entry.extent, sectors_of(entry.size), "file " + entry.path});
            result_.entries.push_back(entry);
          }
        }
      }
      ++count;
      at += length;
    }
    if (count < 2) problem(where + " lacks its '.' and '..' records");
  }

  // Adds a subdirectory to the list and walks it, unless it lies too deep or its extent was
  // already taken by another directory. A directory refused here never enters dirs_, so the path
  // table comparison does not expect it either.
  void descend(std::size_t parent, const std::string& id, const iso_entry& entry) {
    found_dir child;
    child.path = entry.path;
    child.identifier = id;
    child.extent = entry.extent;
    child.size = entry.size;
    child.parent = parent;
    child.level = dirs_[parent].level + 1;
    if (child.level > max_levels) {
      problem("directory " + child.path + " lies deeper than " + std::to_string(max_levels) + " levels");
      // Level 9 is reported but still walked, so its contents are checked as well; level 10 is
      // reported and not entered. This bounds the recursion.
      if (child.level > max_levels + 1) return;
    }
    // insert returns false in second for an extent already present. This stops a directory that
    // points back at one of its ancestors from being walked again.
    if (!seen_extents_.insert(child.extent).second) {
      problem("directory " + child.path + " reuses the extent " + std::to_string(child.extent) +
              " of another directory");
      return;
    }
    // The size is taken before push_back, so it is the index the child is about to get.
    dirs_[parent].children.push_back(dirs_.size());
    dirs_.push_back(child);
    walk_directory(dirs_.size() - 1);
  }

  void walk_hierarchy() {
    found_dir root;
    root.identifier = std::string(1, '\0');
    root.extent = result_.root_extent;
    root.size = result_.root_size;
    root.parent = 0;
    dirs_.push_back(root);
    // Entered before the walk, so that a subdirectory pointing at the root's extent is caught.
    seen_extents_.insert(root.extent);
    walk_directory(0);
  }

  // Rounds up to whole sectors: 0 gives 0, 1 and 2048 give 1, 2049 gives 2. The sum is 64-bit
  // because adding 2047 to a size near 4 GiB would wrap.
  static uint32_t sectors_of(uint32_t size) { return static_cast<uint32_t>((uint64_t{size} + 2047) / 2048); }

  // An extent must start after the 18 sectors of system area and descriptors, and end within both
  // the image and the declared Volume Space Size, as these two can differ. Callers skip reading
  // the extent on false, so the problem is reported once, here.
  bool extent_inside(uint32_t extent, uint32_t size, const std::string& what) {
    uint64_t end = uint64_t{extent} * sector_bytes + size;
    if (extent < 18 || end > image_.size() ||
        uint64_t{extent} + sectors_of(size) > result_.volume_sectors) {
      problem(what + ": extent " + std::to_string(extent) + " of " + std::to_string(size) +
              " bytes lies outside the volume");
      return false;
    }
    return true;
  }

  // The directory order of the path table: level, then the parent's number, then the identifier.
  std::vector<std::size_t> path_table_order(std::vector<uint16_t>& parent_numbers) const {
    std::vector<std::size_t> order{0};
    std::vector<std::size_t> number_of(dirs_.size(), 0);
    number_of[0] = 1;
    parent_numbers.assign(1, 1);
    // order.size() is read anew on each pass, so directories appended below are visited in their
    // turn.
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

  // Reads one table up to its declared size and returns the records that fit. After a bad record
  // the start of the next is unknown, so reading stops there and the caller sees a shorter table.
  std::vector<path_record> read_path_table(uint32_t location, bool little, const char* name) {
    std::vector<path_record> records;
    const std::size_t size = result_.path_table_size;
    const std::size_t begin = std::size_t{location} * sector_bytes;
    if (location < 18 || !inside(begin, size) ||
        uint64_t{location} + sectors_of(result_.path_table_size) > result_.volume_sectors) {
      problem(std::string("type ") + name + " path table at sector " + std::to_string(location) + " of " +
              std::to_string(size) + " bytes lies outside the volume");
      return records;
    }
    extents_.push_back({location, sectors_of(result_.path_table_size), std::string("type ") + name + " path table"});
    std::size_t at = begin;
    while (at < begin + size) {
      std::size_t n = byte(at);
      // Eight fixed bytes, the identifier and a padding byte if its length is odd: an identifier
      // of 5 bytes takes 14, the root's single byte takes 10.
      std::size_t length = 8 + n + (n % 2);
      if (n == 0 || at + length > begin + size) {
        problem(std::string("type ") + name + " path table: record " + std::to_string(records.size() + 1) +
                " at offset " + std::to_string(at - begin) + " does not fit the Path Table Size " +
                std::to_string(size));
        break;
      }
      path_record record;
      record.attribute_length = byte(at + 1);
      record.extent = little ? le32(at + 2) : be32(at + 2);
      record.parent = little ? le16(at + 6) : be16(at + 6);
      record.identifier = image_.substr(at + 8, n);
      if (n % 2 != 0 && byte(at + 8 + n) != 0)
        problem(std::string("type ") + name + " path table: record " + std::to_string(records.size() + 1) +
                " has a nonzero padding byte");
      records.push_back(record);
      at += length;
    }
    // What follows the table in its last sector must be zero, or the size field cut the table short.
    std::size_t sector_end = begin + sectors_of(result_.path_table_size) * sector_bytes;
    for (std::size_t i = begin + size; i < sector_end && i < image_.size(); ++i)
      if (byte(i) != 0) {
        problem(std::string("type ") + name + " path table: nonzero bytes after its Path Table Size");
        break;
      }
    return records;
  }

  // Checks a table against itself, without the walked hierarchy. A record's level is its parent's
  // plus one, which can be looked up because parents must come earlier; neighbours are then
  // compared by level, parent number and identifier.
  void check_table_order(const std::vector<path_record>& table, const char* name) {
    std::vector<unsigned> levels;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const path_record& r = table[i];
      std::string where = std::string("type ") + name + " path table record " + std::to_string(i + 1) + " (" +
                          shown(r.identifier) + ")";
      if (r.attribute_length != 0) problem(where + " has an extended attribute record");
      if (i == 0) {
        if (r.identifier != std::string(1, '\0') || r.parent != 1) problem(where + " is not the root");
        levels.push_back(1);
        continue;
      }
      // Index i holds record number i + 1, so the numbers of earlier records are 1 to i.
      if (r.parent < 1 || r.parent > i) {
        problem(where + " has parent number " + std::to_string(r.parent) + ", not that of an earlier record");
        // The list needs one level per record, or later parent lookups would be shifted; the
        // previous record's level stands in.
        levels.push_back(levels.back());
        continue;
      }
      levels.push_back(levels[r.parent - 1] + 1);
      const path_record& p = table[i - 1];
      // Equal identifiers under the same parent also count as out of order.
      bool ordered = levels[i] > levels[i - 1] ||
                     (levels[i] == levels[i - 1] &&
                      (r.parent > p.parent || (r.parent == p.parent && compare_bytes(p.identifier, r.identifier) < 0)));
      if (!ordered) problem(where + " is out of order after " + shown(p.identifier));
    }
  }

  // Compares the two tables with each other first, then each of them with the order worked out
  // from the walk. Tables that agree but are both wrong are thus still found.
  void check_path_tables() {
    std::vector<path_record> l = read_path_table(result_.path_table_l, true, "L");
    std::vector<path_record> m = read_path_table(result_.path_table_m, false, "M");
    if (l.size() != m.size())
      problem("the type L path table has " + std::to_string(l.size()) + " records, the type M table " +
              std::to_string(m.size()));
    for (std::size_t i = 0; i < std::min(l.size(), m.size()); ++i)
      if (l[i].extent != m[i].extent || l[i].parent != m[i].parent || l[i].identifier != m[i].identifier)
        problem("path table record " + std::to_string(i + 1) + " differs between the type L (" +
                shown(l[i].identifier) + ", extent " + std::to_string(l[i].extent) + ", parent " +
                std::to_string(l[i].parent) + ") and type M (" + shown(m[i].identifier) + ", extent " +
                std::to_string(m[i].extent) + ", parent " + std::to_string(m[i].parent) + ") tables");
    check_table_order(l, "L");
    if (m.size() == l.size()) {
      // Agreement was checked above; order faults would only be reported twice.
    } else {
      check_table_order(m, "M");
    }

    std::vector<uint16_t> parents;
    std::vector<std::size_t> order = path_table_order(parents);
    std::size_t expected_size = 0;
    // For a root with the single subdirectory DOCS this gives 10 + 12 = 22 bytes.
    for (std::size_t d : order) expected_size += 8 + dirs_[d].identifier.size() + dirs_[d].identifier.size() % 2;
    if (expected_size != result_.path_table_size)
      problem("Path Table Size is " + std::to_string(result_.path_table_size) + ", the directories need " +
              std::to_string(expected_size));
    for (const auto* table : {&l, &m}) {
      const char* name = table == &l ? "L" : "M";
      if (table->size() != order.size())
        problem(std::string("type ") + name + " path table lists " + std::to_string(table->size()) +
                " directories, the hierarchy has " + std::to_string(order.size()));
      // Stops at the shorter list; the difference in count has been reported just above.
      for (std::size_t i = 0; i < std::min(table->size(), order.size()); ++i) {
        const path_record& r = (*table)[i];
        const found_dir& d = dirs_[order[i]];
        std::string where = std::string("type ") + name + " path table record " + std::to_string(i + 1) + " (" +
                            shown(r.identifier) + ")";
        if (r.identifier != d.identifier)
          problem(where + ": the hierarchy has " + shown(d.identifier) + " here");
        if (r.extent != d.extent)
          problem(where + ": extent " + std::to_string(r.extent) + ", the directory's is " +
                  std::to_string(d.extent));
        if (r.parent != parents[i])
          problem(where + ": parent number " + std::to_string(r.parent) + ", expected " +
                  std::to_string(parents[i]));
      }
    }
  }

  // A run of sectors and the name of what occupies it, used in the overlap messages.
  struct extent_use {
    uint32_t first;
    uint32_t sectors;
    std::string what;
  };

  void check_overlaps() {
    extents_.push_back({0, 18, "system area and volume descriptors"});
    std::sort(extents_.begin(), extents_.end(),
              [](const extent_use& a, const extent_use& b) { return a.first < b.first; });
    // Comparing neighbours is enough to find that an overlap exists: if an extent reaches into any
    // later one, it also reaches into the next, which starts no later. Sectors 20 to 29 followed
    // by a start at 25 are reported, while a start at 30 is accepted.
    for (std::size_t i = 1; i < extents_.size(); ++i) {
      const extent_use& a = extents_[i - 1];
      if (uint64_t{a.first} + a.sectors > extents_[i].first)
        problem(extents_[i].what + " at sector " + std::to_string(extents_[i].first) + " overlaps " + a.what);
    }
  }

  const std::string& image_;
  iso_check result_;
  // The root is element 0. Elements are only appended, so the indices kept in parent and children
  // stay correct.
  std::vector<found_dir> dirs_;
  // The extents of the directories found so far; files are not entered here.
  std::set<uint32_t> seen_extents_;
  std::vector<extent_use> extents_;
};

}  // namespace

iso_check check_iso(const std::string& image) { return checker(image).run(); }

// Returns the bytes an entry points at, cut off at the end of the image. A start past the end
// gives an empty string, where substr would throw.
std::string file_data(const std::string& image, const iso_entry& entry) {
  std::size_t begin = static_cast<std::size_t>(entry.extent) * 2048;
  if (begin > image.size()) return {};
  return image.substr(begin, entry.size);
}

// Binary mode keeps the host from translating line ends, which would change the length and every
// offset.
std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
