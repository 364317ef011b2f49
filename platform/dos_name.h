// The 8.3 form that a DOS directory search yields: 1 to 8 characters, then
// optionally '.' and 1 to 3 characters, at most one '.'.
#pragma once

bool is_dos_name(const char* name);

// The one case rule of DOS names and labels: a to z become A to Z, every
// other byte stays as it is.
constexpr unsigned char dos_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
