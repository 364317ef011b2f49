#include "support/iso_checker.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// Placeholder: the checker is being written; until then it reports nothing.
iso_check check_iso(const std::string&) { return {}; }

std::string file_data(const std::string& image, const iso_entry& entry) {
  return image.substr(static_cast<std::size_t>(entry.extent) * 2048, entry.size);
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
