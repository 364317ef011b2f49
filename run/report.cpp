#include "run/report.h"

#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "run/console.h"
#include "run/fatal.h"
#include "run/settings.h"
#include "tree/tree_node.h"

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

void print_report() {
  std::FILE* out = console_out;
  std::fprintf(out, "%s bytes ", format_count(file_bytes, 1));
  std::fprintf(out, "in %s files\n", format_count(file_count, 0));
  std::fprintf(out, "%s unused bytes at ends of files\n", format_count(slack_bytes, 1));
  std::fprintf(out, "%s bytes ", format_count(dir_bytes, 1));
  std::fprintf(out, "in %s directories\n", format_count(dir_count, 0));
  std::fprintf(out, "%s other bytes\n", format_count(static_cast<uint64_t>(root.extent) * sector_size, 1));
  std::fputs("-------------\n", out);
  std::fprintf(out, "%s total bytes\n", format_count(static_cast<uint64_t>(volume_sectors) * sector_size, 1));
  std::fputs("=============\n", out);
}

void apply_size_limit() {
  if (size_limit != 0 && volume_sectors > size_limit) refuse("", "Size limit exceeded");
}
