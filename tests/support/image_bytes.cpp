#include "support/image_bytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "check/image_source.h"

image_check check_image_bytes(const std::string& image) {
  memory_image_source source(image);
  return check_image(source);
}

bool is_character_finding(const std::string& line) {
  for (const char* ending : {"which DOS cannot name", "which is not a d-character", "which are not d-characters"}) {
    std::string tail = ending;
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
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 31 + i / 4096 + seed) & 0xff);
  return text;
}
