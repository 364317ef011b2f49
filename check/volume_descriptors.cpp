// The system area and the volume descriptor set, with the primary volume
// descriptor's fields and its root record.
#include <string>

#include "check/ecma119.h"
#include "check/volume_checker.h"

namespace volume_checking {

namespace {

namespace vd = ecma119::descriptor;

bool is_joliet(const std::string& svd) {
  // The escape sequences of UCS-2 levels 1 to 3.
  for (const char* level : {"%/@", "%/C", "%/E"})
    if (svd.compare(vd::escape_sequences, 3, level) == 0) return true;
  return false;
}

}  // namespace

void volume_checker::check_system_area(const std::string& b, outcome how) {
  if (how != outcome::whole) return;  // the image's length tells
  const std::size_t at = first_nonzero(b, 0, b.size());
  if (at != b.size())
    found_.note(static_cast<uint32_t>(at / sector_size), "system area",
                "holds data (a boot or partition record, say), which DOS does not read");
}

// The volume descriptor set, one sector after another up to its terminator.
void volume_checker::want_descriptor(uint32_t sector) {
  passes_.want(offset_of(sector), sector_size,
               [this, sector](const std::string& b, outcome how) { read_descriptor(sector, b, how); });
}

void volume_checker::read_descriptor(uint32_t sector, const std::string& b, outcome how) {
  const char* where = sector == system_area_sectors ? "primary volume descriptor" : "volume descriptor set";
  if (how == outcome::refused) return;  // the reading's limit says it
  if (how == outcome::image_ended) {
    found_.problem(sector, where, "the image ends before it");
    return;
  }
  if (b.compare(vd::standard_identifier, vd::standard_identifier_length, "CD001") != 0) {
    if (sector == system_area_sectors)
      found_.problem(sector, where, "not a primary volume descriptor: this is no ISO 9660 image");
    else
      found_.problem(sector, where, "ends without a volume descriptor set terminator");
    end_of_descriptors(sector);
    return;
  }
  if (byte(b, vd::volume_descriptor_version) != 1) found_.problem(sector, where, "Volume Descriptor Version is not 1");
  const uint8_t type = byte(b, vd::volume_descriptor_type);
  if (sector == system_area_sectors) {
    if (type != vd::primary_type) {
      found_.problem(sector, where, "not a primary volume descriptor: type " + std::to_string(type));
      return;
    }
    read_primary(b);
  } else if (type == vd::terminator_type) {
    end_of_descriptors(sector + 1);
    return;
  } else if (type == vd::supplementary_type && is_joliet(b)) {
    found_.note(sector, "supplementary volume descriptor",
                "Joliet names are present and not checked (only the primary volume is)");
  } else if (type == vd::boot_record_type) {
    found_.note(sector, "boot record", "a boot record is present and not checked");
  } else if (type <= vd::partition_type) {
    found_.note(sector, "volume descriptor type " + std::to_string(type), "present and not checked");
  } else {
    found_.problem(sector, where, "unknown volume descriptor type " + std::to_string(type));
  }
  if (sector + 1 >= system_area_sectors + most_descriptors) {
    found_.problem(sector, where,
                   "no volume descriptor set terminator in " + std::to_string(most_descriptors) + " sectors");
    end_of_descriptors(sector + 1);
    return;
  }
  want_descriptor(sector + 1);
}

void volume_checker::end_of_descriptors(uint32_t after) { extents_.push_back({0, after, extent_use::descriptors}); }

void volume_checker::read_primary(const std::string& b) {
  namespace rec = ecma119::record;
  pvd_read_ = true;
  const uint32_t s = system_area_sectors;
  const std::string where = "primary volume descriptor";
  std::string id = b.substr(vd::volume_identifier, vd::volume_identifier_length);
  id.erase(id.find_last_not_of(' ') + 1);
  result_.volume_id = id;
  result_.volume_sectors = both32(b, vd::volume_space_size, s, where, "Volume Space Size");
  both16(b, vd::volume_set_size, s, where, "Volume Set Size");
  both16(b, vd::volume_sequence_number, s, where, "Volume Sequence Number");
  uint16_t block = both16(b, vd::logical_block_size, s, where, "Logical Block Size");
  if (block != sector_size)
    found_.problem(s, where, "Logical Block Size is " + std::to_string(block) + ", not " + std::to_string(sector_size));
  result_.path_table_size = both32(b, vd::path_table_size, s, where, "Path Table Size");
  result_.path_table_l = le32(b, vd::type_l_path_table);
  result_.path_table_m = be32(b, vd::type_m_path_table);
  if (byte(b, vd::file_structure_version) != 1) found_.problem(s, where, "File Structure Version is not 1");
  static const std::pair<std::size_t, const char*> dates[] = {
      {vd::volume_creation_date, "Volume Creation Date and Time"},
      {vd::volume_modification_date, "Volume Modification Date and Time"},
      {vd::volume_expiration_date, "Volume Expiration Date and Time"},
      {vd::volume_effective_date, "Volume Effective Date and Time"}};
  for (const auto& [at, field] : dates) {
    std::string wrong = descriptor_date_problem(reinterpret_cast<const uint8_t*>(b.data() + at));
    if (!wrong.empty()) found_.problem(s, where, std::string(field) + " " + wrong);
  }

  const std::size_t root = vd::root_directory_record;
  if (byte(b, root + rec::length_of_directory_record) != rec::root_length ||
      byte(b, root + rec::length_of_file_identifier) != 1 || byte(b, root + rec::file_identifier) != 0) {
    found_.problem(s, where, "the root directory record is malformed");
    return;
  }
  result_.root_extent = both32(b, root + rec::location_of_extent, s, where, "root record Location of Extent");
  result_.root_size = both32(b, root + rec::data_length, s, where, "root record Data Length");
  if ((byte(b, root + rec::file_flags) & ecma119::file_flags::directory) == 0)
    found_.problem(s, where, "the root record is not a directory");

  want_path_table(result_.path_table_l, true);
  want_path_table(result_.path_table_m, false);
  found_dir root_dir;
  root_dir.identifier = std::string(1, '\0');
  root_dir.extent = result_.root_extent;
  root_dir.size = result_.root_size;
  root_dir.record_sector = s;
  dirs_.push_back(root_dir);
  directory_extents_.emplace(root_dir.extent, 0);
  want_directory(0);
}

}  // namespace volume_checking
