// The stdio of TORVEX.EXE: the two console streams, each with a buffer that
// goes out when it is full and on fflush, stderr also at the end of every
// call, as an unbuffered stream would. A line break goes out as CR LF.
#include "platform/dos/runtime/console_files.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dos/runtime/c_names.h"

#ifdef TORVEX_RUNTIME_UNDER_TEST
#include "platform/dos/runtime/runtime.h"
#endif

namespace {

struct console_file {
  int handle;
  bool unbuffered;
  bool failed = false;  // a write moved nothing: the rest is dropped, not tried again
  std::size_t fill = 0;
  char buffer[512];
};

console_file out_file{1, false, false, 0, {}};
console_file error_file{2, true, false, 0, {}};
// The FILE objects stand only for their streams: nothing looks inside them.
std::FILE standard_streams[2];

console_file& file_of(std::FILE* stream) { return stream == &standard_streams[1] ? error_file : out_file; }

void flush_file(console_file& file) {
  if (file.fill > 0 && !file.failed) file.failed = !console_write(file.handle, file.buffer, file.fill);
  file.fill = 0;
}

void put_byte(console_file& file, char c) {
  if (file.fill == sizeof file.buffer) flush_file(file);
  file.buffer[file.fill++] = c;
}

void put_bytes(std::FILE* stream, const char* bytes, std::size_t count) {
  console_file& file = file_of(stream);
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') put_byte(file, '\r');
    put_byte(file, bytes[i]);
  }
  if (file.unbuffered) flush_file(file);
}

}  // namespace

void flush_console_files() {
  flush_file(out_file);
  flush_file(error_file);
}

extern "C" {

std::FILE* C_NAME(stdout) = &standard_streams[0];
std::FILE* C_NAME(stderr) = &standard_streams[1];

std::size_t C_NAME(fwrite)(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  put_bytes(stream, static_cast<const char*>(data), size * count);
  return count;
}

int C_NAME(fputc)(int c, std::FILE* stream) {
  char byte = static_cast<char>(c);
  put_bytes(stream, &byte, 1);
  return static_cast<unsigned char>(byte);
}

int C_NAME(fputs)(const char* text, std::FILE* stream) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  put_bytes(stream, text, length);
  return 0;
}

int C_NAME(fflush)(std::FILE* stream) {
  if (stream == nullptr)
    flush_console_files();
  else
    flush_file(file_of(stream));
  return 0;
}

// Through a line of the size that the console's own lines take at most.
int C_NAME(fprintf)(std::FILE* stream, const char* format, ...) {
  char text[1024];
  std::va_list arguments;
  va_start(arguments, format);
  int length = C_NAME(vsnprintf)(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return length;
  std::size_t kept = static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length) : sizeof text - 1;
  put_bytes(stream, text, kept);
  return length;
}

}  // extern "C"
