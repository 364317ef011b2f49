#include "image/volume.h"

#include <cstring>

#include "base/dos_name.h"
#include "base/fatal.h"
#include "base/settings.h"
#include "image/directory.h"
#include "image/stream.h"
#include "tree/tree_node.h"

uint32_t volume_sectors = 0;
uint32_t path_table_size = 0;
uint32_t path_table_l = 0;
uint32_t path_table_m = 0;

namespace {

constexpr uint32_t system_area_bytes = 16 * sector_size;
constexpr char standard_identifier[] = "CD001";
constexpr char unspecified_date[] = "0000000000000000";  // then a zero byte

void put_spaces(uint32_t count) { put_repeat(count, ' '); }

// The label upper-cased (a to z only) and filled with spaces to 32 bytes.
void put_volume_identifier() {
  uint32_t i = 0;
  for (; i < 32 && volume_label[i] != '\0'; ++i) {
    put_byte(dos_upper(static_cast<unsigned char>(volume_label[i])));
  }
  put_spaces(32 - i);
}

void put_unspecified_date() {
  put_string(unspecified_date);
  put_byte(0);
}

// ECMA-119 8.4, field by field.
void write_primary_descriptor() {
  put_byte(1);                      // Volume Descriptor Type
  put_string(standard_identifier);  // Standard Identifier
  put_byte(1);                      // Volume Descriptor Version
  put_byte(0);                      // Unused Field
  put_spaces(32);                   // System Identifier
  put_volume_identifier();          // Volume Identifier
  put_repeat(8, 0);                 // Unused Field
  put_both32(volume_sectors);       // Volume Space Size
  put_repeat(32, 0);                // Unused Field
  put_both16(1);                    // Volume Set Size
  put_both16(1);                    // Volume Sequence Number
  put_both16(sector_size);          // Logical Block Size
  put_both32(path_table_size);      // Path Table Size
  put_le32(path_table_l);           // Location of Occurrence of Type L Path Table
  put_le32(0);                      // Location of Optional Occurrence of Type L Path Table
  put_be32(path_table_m);           // Location of Occurrence of Type M Path Table
  put_be32(0);                      // Location of Optional Occurrence of Type M Path Table
  write_dir_record(root, kind_self);  // Directory Record for Root Directory
  put_spaces(128);                  // Volume Set Identifier
  put_spaces(128);                  // Publisher Identifier
  put_spaces(128);                  // Data Preparer Identifier
  put_spaces(128);                  // Application Identifier
  put_spaces(37);                   // Copyright File Identifier
  put_spaces(37);                   // Abstract File Identifier
  put_spaces(37);                   // Bibliographic File Identifier
  put_unspecified_date();           // Volume Creation Date and Time
  put_unspecified_date();           // Volume Modification Date and Time
  put_unspecified_date();           // Volume Expiration Date and Time
  put_unspecified_date();           // Volume Effective Date and Time
  put_byte(1);                      // File Structure Version
  put_byte(0);                      // Reserved
  pad_sector();                     // Application Use and Reserved
}

void write_terminator() {
  put_byte(255);
  put_string(standard_identifier);
  put_byte(1);
  pad_sector();
}

// ECMA-119 9.4. The two tables differ only in the byte order of the extent
// and of the parent number.
struct path_table_order {
  void (*put16)(uint16_t);
  void (*put32)(uint32_t);
};
constexpr path_table_order type_l = {put_le16, put_le32};
constexpr path_table_order type_m = {put_be16, put_be32};

void put_path_record(const path_table_order& order, const tree_node& directory,
                     uint16_t parent_number) {
  bool is_root = &directory == &root;
  auto length = static_cast<uint8_t>(is_root ? 1 : std::strlen(directory.name));
  put_byte(length);               // Length of Directory Identifier
  put_byte(0);                    // Extended Attribute Record Length
  order.put32(directory.extent);  // Location of Extent
  order.put16(parent_number);     // Parent Directory Number
  if (is_root)
    put_byte(0);  // Directory Identifier
  else
    put_string(directory.name);
  if ((length & 1) != 0) put_byte(0);  // Padding Field
}

void write_type_l_table() {
  path_table_l = current_sector;
  put_path_record(type_l, root, 1);
  root.dir_number = 1;
  uint32_t dir_counter = 1;
  for (tree_node* d = root.next_dir; d != nullptr; d = d->next_dir) {
    if (dir_counter == max_directories)
      refuse("", too_many_directories_text, max_directories);
    put_path_record(type_l, *d, d->parent->dir_number);
    d->dir_number = static_cast<uint16_t>(++dir_counter);
  }
  path_table_size = (current_sector - path_table_l) * sector_size + sector_fill;
  pad_sector();
}

void write_type_m_table() {
  path_table_m = current_sector;
  put_path_record(type_m, root, 1);
  for (tree_node* d = root.next_dir; d != nullptr; d = d->next_dir)
    put_path_record(type_m, *d, d->parent->dir_number);
  pad_sector();
}

}  // namespace

void reset_layout() {
  volume_sectors = 0;
  path_table_size = 0;
  path_table_l = 0;
  path_table_m = 0;
}

void write_image() {
  put_repeat(system_area_bytes, 0);
  write_primary_descriptor();
  write_terminator();
  write_type_l_table();
  write_type_m_table();
  write_directory_area();
}
