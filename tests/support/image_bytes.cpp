/*
 * Turns the records that check_image hands over one directory at a time into a single depth-first
 * listing, and reads or makes the bytes tests compare. list_image does the gathering;
 * check_image_bytes only wraps a string as its source. The finding predicates match on the wording
 * of problem lines, so they must follow any change to that wording.
 */
#include "support/image_bytes.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

image_listing list_image(image_source& source) {
  std::map<std::string, std::vector<image_entry>> by_directory;
  image_listing listing;
  // Only the base part is assigned, which leaves entries free to be filled afterwards.
  static_cast<image_check&>(listing) =
      check_image(source, [&](const image_entry& directory, const std::vector<image_entry>& records) {
        std::vector<image_entry>& kept = by_directory[directory.path];
        kept.insert(kept.end(), records.begin(), records.end());
      });
  std::function<void(const std::string&)> list = [&](const std::string& path) {
    auto found = by_directory.find(path);
    if (found == by_directory.end()) return;
    // Moved out first, because the erase below destroys the map's copy.
    const std::vector<image_entry> records = std::move(found->second);
    by_directory.erase(found);  // a directory that names itself again is listed once
    for (const image_entry& e : records) {
      listing.entries.push_back(e);
      if (e.directory) list(e.path);
    }
  };
  list("");
  return listing;
}

image_listing check_image_bytes(const std::string& image) {
  memory_image_source source(image);
  return list_image(source);
}

bool is_character_finding(const std::string& line) {
  for (const char* ending : {"which DOS cannot name", "which is not a d-character", "which are not d-characters"}) {
    std::string tail = ending;
    // The length test keeps the subtraction from wrapping on short lines.
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

bool is_date_finding(const std::string& line) {
  const std::string tail = " is not a date";
  return line.find(": recording date ") != std::string::npos && line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

std::string file_data(const std::string& image, const image_entry& entry) {
  std::size_t begin = static_cast<std::size_t>(entry.extent) * 2048;
  // substr throws when the start is past the end, but merely shortens a count that is too long.
  if (begin > image.size()) return {};
  return image.substr(begin, entry.size);
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string patterned_bytes(std::size_t length, unsigned seed) {
  std::string text(length, '\0');
  // 31 * i repeats every 256 bytes, so i / 4096 sets blocks apart: with seed 0, byte 0 is 0 and
  // byte 4096 is 1.
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 31 + i / 4096 + seed) & 0xff);
  return text;
}
