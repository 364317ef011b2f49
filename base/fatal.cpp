#include "base/fatal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/run_end.h"
#include "base/source_path.h"
#include "platform/file_services.h"

refusal_list* listed_refusals = nullptr;

namespace {

void print_message(const char* format, std::va_list arguments) __attribute__((format(TORVEX_PRINTF_FORMAT, 1, 0)));

void print_message(const char* format, std::va_list arguments) {
  // Trace lines and progress figures already printed must stand before the message.
  settle_console();
  std::fflush(console_out);
  print_escaped_list(console_err, format, arguments);
  std::fputc('\n', console_err);
  std::fflush(console_err);
}

[[noreturn]] void end_failed_run() {
  release_failed_run();
  end_after_fatal(1);
}

// The full path that a refusal names: the entry's, or the directory's.
std::string refused_path(const char* name) {
  if (*name == '\0') return directory_in_path();
  return std::string(path_buffer, static_cast<std::size_t>(path_end - path_buffer)) + name;
}

std::string message_text(const char* format, std::va_list arguments) __attribute__((format(TORVEX_PRINTF_FORMAT, 1, 0)));

// The message as one line: the line breaks that torvex prints after some
// messages are not part of what they say, but those of a name it holds are.
std::string message_text(const char* format, std::va_list arguments) {
  std::string one_line = format;
  while (!one_line.empty() && one_line.back() == '\n') one_line.pop_back();
  char text[2 * path_capacity];
  int length = std::vsnprintf(text, sizeof text, one_line.c_str(), arguments);
  return std::string(text, length < 0 ? 0 : std::strlen(text));
}

}  // namespace

void fatal(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  print_message(format, arguments);
  va_end(arguments);
  end_failed_run();
}

void refuse(const char* name, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (listed_refusals == nullptr) {
    print_message(format, arguments);
    va_end(arguments);
    end_failed_run();
  }
  std::string line = refused_path(name) + ": " + message_text(format, arguments);
  va_end(arguments);
  std::vector<std::string>& lines = listed_refusals->lines;
  std::vector<uint32_t>& sorted = listed_refusals->sorted;
  auto at = std::lower_bound(sorted.begin(), sorted.end(), line,
                             [&lines](uint32_t i, const std::string& text) { return lines[i] < text; });
  if (at != sorted.end() && lines[*at] == line) return;
  sorted.insert(at, static_cast<uint32_t>(lines.size()));
  lines.push_back(std::move(line));
}
