// DOS names: the 8.3 form that a directory search yields, and the letter
// case that DOS ignores when it compares them.
#pragma once

// 1 to 8 characters, then optionally '.' and 1 to 3 characters, at most one '.'.
bool is_dos_name(const char* name);

// The one upper-casing rule: a to z become A to Z, every other byte stays.
constexpr unsigned char dos_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Whether the two names are one name to DOS, whatever their letter case.
bool same_dos_name(const char* a, const char* b);
