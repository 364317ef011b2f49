#include "image/directory.h"

#include <cstring>
#include <utility>

#include "base/console.h"
#include "base/dos_name.h"
#include "base/fatal.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/file_services.h"

uint32_t file_count = 0;
uint64_t file_bytes = 0;
uint64_t slack_bytes = 0;
uint32_t dir_count = 0;
uint64_t dir_bytes = 0;

namespace {

constexpr std::size_t longest_identifier = longest_base + 1 + longest_extension + 2;  // NAME.EXT;1

// The File Identifier of a record; returns its length n.
uint8_t make_identifier(const tree_node& node, record_kind kind, char* id) {
  std::size_t n = 0;
  switch (kind) {
    case kind_self:
      id[n++] = 0;
      break;
    case kind_parent:
      id[n++] = 1;
      break;
    case kind_directory:
      n = std::strlen(node.name);
      std::memcpy(id, node.name, n);
      break;
    case kind_file:
      n = std::strlen(node.name);
      std::memcpy(id, node.name, n);
      if (node.ext[0] != '\0') {
        id[n++] = '.';
        std::size_t e = std::strlen(node.ext);
        std::memcpy(id + n, node.ext, e);
        n += e;
      }
      id[n++] = ';';
      id[n++] = '1';
      break;
  }
  return static_cast<uint8_t>(n);
}

// Years since 1900, low 8 bits. A stamp never set (year 0: the root of a
// drive) is no date at all, which ISO 9660 writes as seven zero bytes.
uint8_t year_byte(const date_time& stamp) {
  return stamp.year == 0 ? 0 : static_cast<uint8_t>(stamp.year - 1900);
}

// Sectors that hold `size` bytes, without the overflow of size + 2047 near 4 GiB.
uint32_t sectors_for(uint32_t size) {
  return size / sector_size + (size % sector_size != 0 ? 1 : 0);
}

void count_file_data(tree_node& file) {
  file.extent = current_sector;
  uint32_t sectors = sectors_for(file.size);
  if (sectors > most_volume_sectors - current_sector) refuse_volume_too_large();
  current_sector += sectors;
  ++file_count;
  file_bytes += file.size;
  slack_bytes += static_cast<uint64_t>(sectors) * sector_size - file.size;
}

// Reads the next chunk of the file into out_buffer, sized to fill it
// exactly; returns its length. No copy is made of it here; a host may bring
// it through a buffer of its own (the DOS host's transfer area, say).
uint32_t read_chunk(uint32_t remaining) {
  auto chunk = static_cast<uint16_t>(buffer_size - buffer_fill);
  if (remaining < chunk) chunk = static_cast<uint16_t>(remaining);
  if (read_handle(source_handle, out_buffer + buffer_fill, chunk) != chunk)
    fatal("Read error in file %s\n", path_buffer);
  buffer_fill = static_cast<int16_t>(buffer_fill + chunk);
  if (buffer_fill == buffer_size) flush_buffer();
  current_sector += chunk / sector_size;
  sector_fill = static_cast<uint16_t>(sector_fill + chunk % sector_size);
  return chunk;
}

// Once the buffer has gone out at a block boundary, whole blocks go to the
// image inside the host where it can move them; the rest, and every block
// that the host leaves, is read into out_buffer.
void copy_file_data(tree_node& file) {
  file.extent = current_sector;
  char* remembered = path_end;
  build_node_path(file);
  *path_end = '\0';
  if (verbosity == 2) print_escaped(console_out, "Writing %s\n", path_buffer);
  source_handle = open_read(path_buffer);
  if (source_handle < 0) fatal("Can't open %s\n", path_buffer);

  uint32_t remaining = file.size;
  while (remaining > 0) {
    uint32_t moved = copy_blocks(source_handle, remaining);
    remaining -= moved != 0 ? moved : read_chunk(remaining);
  }
  close_handle(source_handle);
  source_handle = -1;
  path_end = remembered;
  pad_sector();
}

void write_extent(tree_node& d) {
  d.extent = current_sector;
  write_dir_record(d, kind_self);
  write_dir_record(&d == &root ? root : *d.parent, kind_parent);
  for (tree_node* e = d.first_child; e != nullptr; e = e->next_sibling)
    write_dir_record(*e, (e->flags & flag_directory) != 0 ? kind_directory : kind_file);
  pad_sector();
  uint32_t sectors = current_sector - d.extent;
  if (sectors > UINT32_MAX / sector_size) {  // its Data Length would not fit 32 bits
    char* remembered = path_end;
    build_node_path(d);
    *path_end = '\0';
    refuse("", "Directory is 4 GiB or larger: %s", path_buffer);
    path_end = remembered;
  }
  d.size = sectors * sector_size;
  if (image_handle < 0) {
    ++dir_count;
    dir_bytes += d.size;
  }
}

void place_files(tree_node& d) {
  for (tree_node* e = d.first_child; e != nullptr; e = e->next_sibling) {
    if ((e->flags & flag_directory) != 0) continue;
    if (image_handle < 0)
      count_file_data(*e);
    else
      copy_file_data(*e);
  }
}

}  // namespace

void reset_statistics() {
  file_count = 0;
  file_bytes = 0;
  slack_bytes = 0;
  dir_count = 0;
  dir_bytes = 0;
}

// ECMA-119 9.1.5, field by field.
std::array<uint8_t, 7> recording_date(const date_time& stamp) {
  return {
      year_byte(stamp),  // Number of years since 1900
      stamp.month,       // Month of the year
      stamp.day,         // Day of the month
      stamp.hour,        // Hour of the day
      stamp.minute,      // Minute of the hour
      stamp.second,      // Second of the minute
      0,                 // Offset from Greenwich Mean Time
  };
}

// ECMA-119 9.1, field by field.
void write_dir_record(const tree_node& node, record_kind kind) {
  char id[longest_identifier];
  uint8_t n = make_identifier(node, kind, id);
  uint32_t length = 33u + n + ((n & 1) == 0 ? 1 : 0);
  if (sector_fill + length > sector_size) pad_sector();
  put_byte(static_cast<uint8_t>(length));  // Length of Directory Record
  put_byte(0);                             // Extended Attribute Record Length
  put_both32(node.extent);                 // Location of Extent
  put_both32(node.size);                   // Data Length
  for (uint8_t b : recording_date(node.stamp)) put_byte(b);  // Recording Date and Time
  put_byte(node.flags);  // File Flags
  put_byte(0);           // File Unit Size
  put_byte(0);           // Interleave Gap Size
  put_both16(1);         // Volume Sequence Number
  put_byte(n);           // Length of File Identifier
  for (uint8_t i = 0; i < n; ++i) put_byte(static_cast<uint8_t>(id[i]));  // File Identifier
  if ((n & 1) == 0) put_byte(0);  // Padding Field
}

void write_directory_area() {
  for (tree_node* d = &root; d != nullptr; d = d->next_dir) {
    write_extent(*d);
    place_files(*d);
  }
  volume_sectors = current_sector;
}

namespace {

// The node's own name as the host knows it, at path_end.
void append_node_name(const tree_node& node) {
  if (node.found_name[0] != '\0') {
    append_path(node.found_name);
  } else {  // a node that no search made: its stored name stands for itself
    append_path(node.name);
    if ((node.flags & flag_directory) == 0 && node.ext[0] != '\0') {
      append_path(".");
      append_path(node.ext);
    }
  }
}

}  // namespace

void build_node_path(const tree_node& node) {
  if (&node == &root) return;
  build_node_path(*node.parent);
  append_node_name(node);
  if ((node.flags & flag_directory) != 0) *path_end++ = path_separator;
}

// The directories as write_directory_area takes them, and in each the files
// as place_files copies them.
file_order writing_order() {
  file_order order;
  char* source_end = path_end;
  for (const tree_node* d = &root; d != nullptr; d = d->next_dir) {
    order_directory directory;
    for (const tree_node* e = d->first_child; e != nullptr; e = e->next_sibling) {
      if ((e->flags & flag_directory) != 0) continue;
      path_end = source_end;
      append_node_name(*e);
      directory.files.emplace_back(source_end, path_end);
      directory.sizes.push_back(e->size);
    }
    if (directory.files.empty()) continue;
    path_end = source_end;
    build_node_path(*d);
    directory.path.assign(path_buffer, path_end);
    order.push_back(std::move(directory));
  }
  path_end = source_end;
  return order;
}
