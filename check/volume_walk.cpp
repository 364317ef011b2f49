// The walk of the directory hierarchy from the root record: every record of
// every extent, the '.' and '..' records, the order of the records, and the
// Level 1 and DOS rules for each entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "check/ecma119.h"
#include "check/volume_checker.h"

namespace volume_checking {

namespace {

namespace rec = ecma119::record;

// The name and extension of a record's identifier, without the version.
std::pair<std::string, std::string> split_identifier(const std::string& id, bool directory) {
  if (directory) return {id, ""};
  std::string base = without_version(id);
  std::size_t dot = base.find('.');
  if (dot == std::string::npos) return {base, ""};
  return {base.substr(0, dot), base.substr(dot + 1)};
}

}  // namespace

// A directory's extent is read in pieces of whole sectors, each walked as
// it comes and the next asked for then, so that no directory is ever held
// whole however long it is, nor asked for beyond the end of the image.
// Records never cross a sector, so a piece ends between two of them.
void volume_checker::want_directory(std::size_t index) {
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

void volume_checker::want_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from) {
  const found_dir& d = dirs_[walk->index];
  passes_.want(offset_of(d.extent) + from, std::min(piece_bytes, d.size - from),
               [this, walk, from](const std::string& b, outcome how) { take_piece(walk, from, b, how); });
}

void volume_checker::take_piece(const std::shared_ptr<directory_walk>& walk, uint32_t from, const std::string& b,
                                outcome how) {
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
void volume_checker::walk_piece(directory_walk& walk, uint32_t from, const std::string& b) {
  const found_dir dir = dirs_[walk.index];
  const std::string where = dir_where(dir);
  std::size_t at = 0;
  while (at < b.size()) {
    const std::size_t in_sector = at % sector_size;
    const auto sector = static_cast<uint32_t>(dir.extent + (from + at) / sector_size);
    const std::size_t length = byte(b, at + rec::length_of_directory_record);
    if (length == 0) {
      // The rest of the sector is unused and must be zero.
      std::size_t sector_end = std::min(b.size(), at - in_sector + sector_size);
      const std::size_t nonzero = first_nonzero(b, at, sector_end);
      if (nonzero != sector_end)
        found_.problem(sector, where,
                       "nonzero byte after the last record of a sector, at offset " + std::to_string(from + nonzero));
      at = sector_end;
      continue;
    }
    const std::string record_where = where + " record at offset " + std::to_string(from + at);
    if (in_sector + length > sector_size || at + length > b.size()) {
      found_.problem(sector, record_where, "crosses a sector boundary or the end of the extent");
      walk.stopped = true;
      return;
    }
    const std::size_t id_length = length < rec::shortest ? 0 : byte(b, at + rec::length_of_file_identifier);
    if (length < rec::shortest || rec::file_identifier + id_length > length || id_length == 0) {
      found_.problem(sector, record_where,
                     "has length " + std::to_string(length) + " and identifier length " + std::to_string(id_length));
      walk.stopped = true;
      return;
    }
    if (length % 2 != 0) found_.problem(sector, record_where, "has an odd length");
    if (byte(b, at + rec::extended_attribute_record_length) != 0)
      found_.problem(sector, record_where, "has an extended attribute record");
    const std::string id = b.substr(at + rec::file_identifier, id_length);
    image_entry entry;
    entry.record_sector = sector;
    entry.extent = both32(b, at + rec::location_of_extent, sector, record_where, "Location of Extent");
    entry.size = both32(b, at + rec::data_length, sector, record_where, "Data Length");
    std::memcpy(entry.date, b.data() + at + rec::recording_date, rec::recording_date_length);
    entry.flags = byte(b, at + rec::file_flags);
    entry.directory = (entry.flags & ecma119::file_flags::directory) != 0;
    if (both16(b, at + rec::volume_sequence_number, sector, record_where, "Volume Sequence Number") != 1)
      found_.problem(sector, record_where, "has a Volume Sequence Number other than 1");
    const std::size_t padding = at + rec::file_identifier + id_length;
    if (id_length % 2 == 0 && rec::file_identifier + id_length < length && byte(b, padding) != 0)
      found_.problem(sector, record_where, "has a nonzero padding byte");

    if (walk.count == 0 || walk.count == 1) {
      check_dot_record(dir, walk.count, id, entry, b, at, sector);
      if (walk.count == 0) std::memcpy(walk.itself.date, entry.date, sizeof entry.date);
    } else if (id_length == 1 && byte(b, at + rec::file_identifier) <= 1) {
      found_.problem(sector, record_where, "a further '.' or '..' record");
    } else {
      entry.path = dir.path.empty() ? id : dir.path + "/" + id;
      const std::string entry_where = shown_path(entry.path);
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

void volume_checker::check_dot_record(const found_dir& dir, std::size_t count, const std::string& id,
                                      const image_entry& entry, const std::string& b, std::size_t at,
                                      uint32_t sector) {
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
  const std::size_t use = at + rec::shortest;
  if (dir.path.empty() && use + 7 <= at + byte(b, at + rec::length_of_directory_record) &&
      b.compare(use, 2, "SP") == 0)
    found_.note(sector, where, "Rock Ridge fields are present and not checked (only the primary volume is)");
}

// record: where the entry's record stands in the extent of directory index.
void volume_checker::take_entry(std::size_t index, const std::string& id, const image_entry& entry,
                                const std::string& where, uint32_t record) {
  const uint32_t sector = entry.record_sector;
  bool punctuated = false;
  for (const rule_finding& f : identifier_findings(id, entry.directory)) {
    punctuated = punctuated || f.punctuation;
    if (!f.punctuation || !punctuation_) report(sector, where, f);
  }
  if (punctuated) ++result_.punctuated;
  for (const rule_finding& f : record_date_findings(entry.date)) report(sector, where, f);
  if ((entry.flags & ecma119::file_flags::multi_extent) != 0)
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

// The new directory's index, or no_directory when it is not walked.
std::size_t volume_checker::descend(std::size_t parent, const std::string& id, const image_entry& entry,
                                    const std::string& where) {
  found_dir child;
  child.path = entry.path;
  child.identifier = id;
  child.extent = entry.extent;
  child.size = entry.size;
  child.parent = parent;
  child.level = dirs_[parent].level + 1;
  child.record_sector = entry.record_sector;
  // The first level too deep is told; what lies below it goes with it.
  if (child.level == deepest_level + 1u)
    found_.problem(entry.record_sector, where,
                   "lies " + std::to_string(child.level) + " levels deep; Level 1 and DOS allow " +
                       std::to_string(deepest_level));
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
const found_dir* volume_checker::extent_met(uint32_t first, uint32_t sectors) {
  const uint64_t end = uint64_t{first} + std::max<uint32_t>(sectors, 1);
  auto after = directory_extents_.lower_bound(first);
  const found_dir* met = nullptr;
  if (after != directory_extents_.end() && after->first < end) met = &dirs_[after->second];
  if (met == nullptr && after != directory_extents_.begin()) {
    auto before = std::prev(after);
    if (uint64_t{dirs_[before->second].extent} + std::max<uint32_t>(sectors_of(dirs_[before->second].size), 1) >
        first)
      met = &dirs_[before->second];
  }
  if (met == nullptr) directory_extents_.emplace(first, dirs_.size());
  return met;
}

}  // namespace volume_checking
