// The check of one ISO 9660 image: the system area, the volume descriptors,
// both path tables against the directory hierarchy, every directory record,
// the Level 1 and DOS rules and the recording dates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/image_source.h"

struct image_entry {
  std::string path;  // ISO path below the root: "DOCS", "DOCS/README.TXT;1"
  bool directory = false;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  uint8_t date[7] = {};     // the recording date bytes as stored
  uint32_t record_sector = 0;  // where its directory record stands
};

struct image_check {
  bool readable = false;             // false: the image could not be opened or read at all
  std::vector<std::string> problems;  // empty when the volume is sound; at most 200 and a line for the rest
  std::size_t problem_count = 0;      // all of them
  std::vector<std::string> notes;     // what readers take, and what was not checked
  std::string unchecked;              // why a part was beyond what the check can do; empty when none was
  std::size_t directories = 0;        // every directory record (the root has none of its own)
  std::size_t files = 0;              // every file record
  std::size_t punctuated = 0;         // identifiers holding bytes that DOS takes and only -m accepts
  std::string volume_id;              // with its trailing spaces removed
  uint64_t image_length = 0;
  uint32_t volume_sectors = 0;
  uint32_t path_table_size = 0;
  uint32_t path_table_l = 0;
  uint32_t path_table_m = 0;
  uint32_t root_extent = 0;
  uint32_t root_size = 0;
  bool ok() const { return readable && problems.empty() && unchecked.empty(); }
};

// Told of each directory that is walked, as its extent is read: the
// directory itself (its path, extent and size, and the date of its '.'
// record) and its records after '.' and '..', in record order. Nothing of
// the records is kept after the call: what a caller needs of them it takes.
using directory_receiver = std::function<void(const image_entry& directory, const std::vector<image_entry>& records)>;

// With punctuation set (-m), the bytes that DOS takes in names and torvex -m
// may write in identifiers are no problem; either way they are counted.
image_check check_image(image_source& source, const directory_receiver& take = nullptr, bool punctuation = false);

// The ISO path of an entry as a person reads it: "/DOCS/README.TXT".
std::string shown_path(const std::string& iso_path);
