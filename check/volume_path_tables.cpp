// The type L and type M path tables: each read on its own, then the two
// against each other and both against the hierarchy that the walk found.
#include <algorithm>
#include <string>

#include "check/ecma119.h"
#include "check/volume_checker.h"

namespace volume_checking {

namespace pt = ecma119::path_table;

void volume_checker::want_path_table(uint32_t location, bool little) {
  const uint32_t size = result_.path_table_size;
  const std::string name = little ? "type L path table" : "type M path table";
  if (location < system_area_sectors || uint64_t{location} + sectors_of(size) > result_.volume_sectors) {
    found_.problem(system_area_sectors, name,
                   "at sector " + std::to_string(location) + " of " + std::to_string(size) +
                       " bytes lies outside the volume");
    return;
  }
  extents_.push_back({location, sectors_of(size), little ? extent_use::table_l : extent_use::table_m});
  passes_.want(offset_of(location), uint64_t{sectors_of(size)} * sector_size,
               [this, location, little, name](const std::string& b, outcome how) {
                 if (how == outcome::image_ended) found_.problem(location, name, "could not be read whole");
                 if (how != outcome::whole) return;
                 (little ? table_l_ : table_m_) = read_path_table(b, location, little, name);
               });
}

std::vector<path_record> volume_checker::read_path_table(const std::string& b, uint32_t location, bool little,
                                                         const std::string& name) {
  std::vector<path_record> records;
  const std::size_t size = result_.path_table_size;
  std::size_t at = 0;
  while (at < size) {
    const auto sector = static_cast<uint32_t>(location + at / sector_size);
    std::size_t n = byte(b, at + pt::length_of_directory_identifier);
    std::size_t length = pt::directory_identifier + n + (n % 2);
    if (n == 0 || at + length > size) {
      found_.problem(sector, name,
                     "record " + std::to_string(records.size() + 1) + " at offset " + std::to_string(at) +
                         " does not fit the Path Table Size " + std::to_string(size));
      break;
    }
    path_record record;
    record.attribute_length = byte(b, at + pt::extended_attribute_record_length);
    record.extent = little ? le32(b, at + pt::location_of_extent) : be32(b, at + pt::location_of_extent);
    record.parent = little ? le16(b, at + pt::parent_directory_number) : be16(b, at + pt::parent_directory_number);
    record.identifier = b.substr(at + pt::directory_identifier, n);
    if (n % 2 != 0 && byte(b, at + pt::directory_identifier + n) != 0)
      found_.problem(sector, name, "record " + std::to_string(records.size() + 1) + " has a nonzero padding byte");
    records.push_back(record);
    at += length;
  }
  // What follows the table in its last sector must be zero, or the size field cut the table short.
  const std::size_t nonzero = first_nonzero(b, size, b.size());
  if (nonzero != b.size())
    found_.problem(static_cast<uint32_t>(location + nonzero / sector_size), name,
                   "nonzero bytes after its Path Table Size");
  return records;
}

// The directory order of the path table: level, then the parent's number, then the identifier.
std::vector<std::size_t> volume_checker::path_table_order(std::vector<uint16_t>& parent_numbers) const {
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

std::string volume_checker::table_where(const std::string& name, std::size_t i, const path_record& r) const {
  return name + " record " + std::to_string(i + 1) + " (" + (i == 0 ? "root" : r.identifier) + ")";
}

void volume_checker::check_table_order(const std::vector<path_record>& table, uint32_t location,
                                       const std::string& name) {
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
      found_.problem(location, where,
                     "has parent number " + std::to_string(r.parent) + ", not that of an earlier record");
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

void volume_checker::check_path_tables() {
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
                     "differs between the type L (" + l[i].identifier + ", extent " + std::to_string(l[i].extent) +
                         ", parent " + std::to_string(l[i].parent) + ") and type M (" + m[i].identifier +
                         ", extent " + std::to_string(m[i].extent) + ", parent " + std::to_string(m[i].parent) +
                         ") tables");
  check_table_order(l, at_l, "type L path table");
  // Where the tables agree, order faults of the M table would only be reported twice.
  if (m.size() != l.size()) check_table_order(m, at_m, "type M path table");

  std::vector<uint16_t> parents;
  std::vector<std::size_t> order = path_table_order(parents);
  std::size_t expected_size = 0;
  for (std::size_t d : order)
    expected_size += pt::directory_identifier + dirs_[d].identifier.size() + dirs_[d].identifier.size() % 2;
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

}  // namespace volume_checking
