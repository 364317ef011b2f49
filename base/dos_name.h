// DOS names: the 8.3 form that a directory search yields, its limits, the
// letter case that DOS ignores when it compares them, and what DOS itself
// takes in a name: its bytes, its spaces at the end, its device names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 8.3 form's limits: at most 8 characters before the '.', 3 after it.
inline constexpr std::size_t longest_base = 8;
inline constexpr std::size_t longest_extension = 3;

// The deepest level a directory may have; the top directory has 1.
inline constexpr uint16_t deepest_level = 8;

// 1 to 8 characters, then optionally '.' and 1 to 3 characters, at most one '.'.
bool is_dos_name(const char* name);

// The one upper-casing rule: a to z become A to Z, every other byte stays.
constexpr unsigned char dos_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Whether the two names are one name to DOS, whatever their letter case.
bool same_dos_name(const char* a, const char* b);

// The name as DOS compares it: every byte through dos_upper.
std::string dos_folded(const std::string& name);

// Whether torvex takes the byte, upper-cased, in a name: a digit, A to Z or
// the underscore; with -m (punctuation) every other byte too but ';', which
// would end the identifier before its version, and a control byte, which
// would go into the image raw.
constexpr bool is_name_byte(unsigned char c, bool punctuation) {
  if (c < 0x20 || c == 0x7F || c == ';') return false;
  return punctuation || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether DOS takes the byte, upper-cased, in a short name: a digit, A to
// Z, one of ! # $ % & ' ( ) - @ ^ _ ` { } ~, or a byte above 0x7F. Not the
// space, which ends a name typed to DOS, nor " * + , . / : ; < = > ? [ \ ]
// |, which DOS takes for something else than a name's.
constexpr bool is_dos_name_byte(unsigned char c) {
  if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

// The name as DOS reads it: upper case, and its base and its extension each
// without the spaces that end it, as DOS pads both with spaces. "ab .txt"
// and "AB.TXT" are one name to DOS.
std::string dos_reading(const std::string& name);

// Whether DOS opens a device for the name, not the entry that bears it: the
// base is CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 or CLOCK$, as DOS
// reads it, whatever the extension.
bool is_dos_device_name(const std::string& name);
