#include "base/console.h"

#include <cstring>
#include <string>


std::FILE* console_out = stdout;
std::FILE* console_err = stderr;

namespace {

// Room for the longest line a run prints: a message naming two host paths.
// A longer one is cut short, never overrun.
char line[16384];

bool is_shown_escaped(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

void print_escaped_list(std::FILE* stream, const char* format, std::va_list arguments) {
  int formatted = std::vsnprintf(line, sizeof line, format, arguments);
  if (formatted < 0) return;
  bool whole = static_cast<std::size_t>(formatted) < sizeof line;
  std::size_t length = whole ? static_cast<std::size_t>(formatted) : sizeof line - 1;
  // The format's own closing line breaks are the last bytes of a whole text.
  std::size_t closing = 0;
  for (std::size_t end = std::strlen(format); whole && closing < end && format[end - 1 - closing] == '\n';) ++closing;

  const std::string shown = escaped(std::string_view(line, length - closing));
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fwrite(line + length - closing, 1, closing, stream);
}

std::string escaped(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (unsigned char c : text) {
    if (!is_shown_escaped(c)) {
      shown += static_cast<char>(c);
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    shown += "\\x";
    shown += hex[c >> 4];
    shown += hex[c & 15];
  }
  return shown;
}

void print_escaped(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  print_escaped_list(stream, format, arguments);
  va_end(arguments);
}

