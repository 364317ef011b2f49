// Where the volume's parts lie: the image's length against the Volume Space
// Size, every extent inside the volume, and no two uses of one sector.
#include <algorithm>
#include <string>

#include "check/ecma119.h"
#include "check/volume_checker.h"

namespace volume_checking {

// What follows the volume is none of it: padding that a writer or a
// recorder added, which readers never reach. Only a volume that the image
// cuts short is wrong.
void volume_checker::check_length() {
  const uint64_t length = result_.image_length;
  const uint64_t volume = offset_of(result_.volume_sectors);
  if (length < volume) {
    if (length % sector_size != 0)
      found_.problem(0, "image", "length " + std::to_string(length) + " is not a whole number of sectors");
    found_.problem(system_area_sectors, "primary volume descriptor",
                   "Volume Space Size " + std::to_string(result_.volume_sectors) + " x " +
                       std::to_string(sector_size) + " is not the image length " + std::to_string(length));
    return;
  }
  if (length == volume) return;
  const uint64_t sectors = (length - volume) / sector_size, bytes = (length - volume) % sector_size;
  std::string told = sectors == 0 ? "" : std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors");
  if (bytes != 0) told += (sectors == 0 ? "" : " and ") + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  found_.note(result_.volume_sectors, "image",
              told + " after the volume, " + (passes_.data_end() <= volume ? "all zero" : "not all zero") +
                  ": not part of it, and never read");
}

bool volume_checker::extent_inside(uint32_t extent, uint32_t size, uint32_t sector, const std::string& where) {
  if (extent < system_area_sectors || uint64_t{extent} + sectors_of(size) > result_.volume_sectors) {
    found_.problem(sector, where,
                   "extent " + std::to_string(extent) + " of " + std::to_string(size) + " bytes lies outside the volume");
    return false;
  }
  return true;
}

void volume_checker::check_overlaps() {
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
std::map<std::size_t, std::string> volume_checker::name_files(
    const std::vector<std::pair<std::size_t, std::size_t>>& overlapping) {
  namespace rec = ecma119::record;
  std::map<std::size_t, std::string> names;
  for (std::size_t i = 0; i < overlapping.size() && i < findings::most_problems; ++i)
    for (std::size_t use : {overlapping[i].first, overlapping[i].second}) {
      const extent_use& u = extents_[use];
      if (u.kind != extent_use::file || names.count(use) != 0) continue;
      const found_dir& d = dirs_[u.dir];
      const uint32_t sector = d.extent + u.record / sector_size;
      names[use] = dir_where(d) + (d.path.empty() ? "" : "/") + "(record at offset " + std::to_string(u.record) + ")";
      passes_.want(offset_of(sector), sector_size,
                   [use, &names, &d, at = u.record % sector_size](const std::string& b, outcome how) {
                     if (how != outcome::whole) return;
                     const std::string id =
                         b.substr(at + rec::file_identifier, byte(b, at + rec::length_of_file_identifier));
                     names[use] = shown_path(d.path.empty() ? id : d.path + "/" + id);
                   });
    }
  passes_.run();
  return names;
}

}  // namespace volume_checking
