// Images in memory and files on disk, for the tests: checked with
// torvex-check's own reader, and read back whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "check/image_source.h"
#include "check/volume_check.h"

// The structure check, and every directory and file it walked: depth first,
// each directory's records in their order.
struct image_listing : image_check {
  std::vector<image_entry> entries;
};

image_listing list_image(image_source& source);

// The structure check of an image held in memory, with its listing.
image_listing check_image_bytes(const std::string& image);

// Whether a problem line is about a byte of an identifier that is not a
// d-character: what a -m image is expected to show.
bool is_character_finding(const std::string& line);

// Whether a problem line is about a recording date that is no date: what an
// image shows of a DOS date and time that were not valid to begin with.
bool is_date_finding(const std::string& line);

// The data of a file entry.
std::string file_data(const std::string& image, const image_entry& entry);

// Bytes that differ from block to block and from seed to seed, so that data
// out of place shows.
std::string patterned_bytes(std::size_t length, unsigned seed);

// Reads a whole host file; throws std::runtime_error naming it on failure.
std::string read_file_bytes(const std::string& path);
