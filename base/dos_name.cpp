#include "base/dos_name.h"

#include <cstring>

bool is_dos_name(const char* name) {
  const char* dot = std::strchr(name, '.');
  std::size_t length = std::strlen(name);
  if (dot == nullptr) return length >= 1 && length <= longest_base;
  std::size_t base = static_cast<std::size_t>(dot - name);
  std::size_t extension = length - base - 1;
  return base >= 1 && base <= longest_base && extension >= 1 && extension <= longest_extension &&
         std::strchr(dot + 1, '.') == nullptr;
}

bool same_dos_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (dos_upper(static_cast<unsigned char>(*a)) != dos_upper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

std::string dos_reading(const std::string& name) {
  std::string folded = dos_folded(name);
  std::size_t dot = folded.find('.');
  std::string base = folded.substr(0, dot);
  base.erase(base.find_last_not_of(' ') + 1);
  if (dot == std::string::npos) return base;
  std::string extension = folded.substr(dot + 1);
  extension.erase(extension.find_last_not_of(' ') + 1);
  return extension.empty() ? base : base + "." + extension;
}

bool is_dos_device_name(const std::string& name) {
  std::string read = dos_reading(name);
  std::string base = read.substr(0, read.find('.'));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"})
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

std::string dos_folded(const std::string& name) {
  std::string result = name;
  for (char& c : result) c = static_cast<char>(dos_upper(static_cast<unsigned char>(c)));
  return result;
}
