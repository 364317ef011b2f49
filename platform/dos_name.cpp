#include "platform/dos_name.h"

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

std::string dos_folded(const std::string& name) {
  std::string result = name;
  for (char& c : result) c = static_cast<char>(dos_upper(static_cast<unsigned char>(c)));
  return result;
}
