// Our own reader of ISO 9660 images for the tests: parses the primary volume
// descriptor, both path tables and every directory record, and checks the
// structural rules a correct volume keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct iso_entry {
  std::string path;  // ISO path below the root: "DOCS", "DOCS/README.TXT;1"
  bool directory = false;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  uint8_t date[7] = {};  // the recording date bytes as stored
};

struct iso_check {
  std::vector<std::string> problems;  // empty when the volume is sound
  std::vector<iso_entry> entries;     // every directory and file, depth first
  std::string volume_id;              // with its trailing spaces removed
  uint32_t volume_sectors = 0;
  uint32_t path_table_size = 0;
  uint32_t path_table_l = 0;
  uint32_t path_table_m = 0;
  uint32_t root_extent = 0;
  uint32_t root_size = 0;
  bool ok() const { return problems.empty(); }
};

// Checks the image held in memory.
iso_check check_iso(const std::string& image);

// The data of a file entry.
std::string file_data(const std::string& image, const iso_entry& entry);

// Reads a whole file; throws std::runtime_error naming it on failure.
std::string read_file_bytes(const std::string& path);
