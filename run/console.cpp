#include "run/console.h"

#include <cstring>
#include <string>
#include <system_error>
#include <thread>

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

namespace {

std::string queued;     // the run's, until it is handed over
std::string going_out;  // the pusher's while it runs
std::thread pusher;

void write_out(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

void wait_for_pusher() {
  if (pusher.joinable()) pusher.join();
}

}  // namespace

void console_queue(const char* text, std::size_t length) { queued.append(text, length); }

void console_push() {
  wait_for_pusher();
  going_out.swap(queued);
  queued.clear();
  std::FILE* stream = console_out;
  try {
    pusher = std::thread([stream] {
      write_out(stream, going_out);
      std::fflush(stream);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the run writes it itself.
    write_out(stream, going_out);
    std::fflush(stream);
  }
}

void console_settle() {
  wait_for_pusher();
  write_out(console_out, queued);
  queued.clear();
}
