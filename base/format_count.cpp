#include "base/format_count.h"

namespace {

constexpr int field_width = 13;
constexpr int text_end = 26;  // room for 20 digits and 6 commas
char count_text[text_end + 1];

}  // namespace

// Three digits at a time, from the right: a figure goes out for every block
// a writing pass shows, and one 64-bit division a group costs less than two
// a digit.
const char* format_count(uint64_t value, int pad) {
  char* position = count_text + text_end;
  *position = '\0';
  for (;;) {
    auto group = static_cast<uint32_t>(value % 1000);
    value /= 1000;
    if (value == 0) {
      do {
        *--position = static_cast<char>('0' + group % 10);
        group /= 10;
      } while (group != 0);
      break;
    }
    *--position = static_cast<char>('0' + group % 10);
    *--position = static_cast<char>('0' + group / 10 % 10);
    *--position = static_cast<char>('0' + group / 100);
    *--position = ',';
  }
  if (pad != 0)
    while (position > count_text + text_end - field_width) *--position = ' ';
  return position;
}
