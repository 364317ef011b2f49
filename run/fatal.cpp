#include "run/fatal.h"

#include <cstdarg>

#include "image/stream.h"
#include "platform/file_services.h"
#include "run/console.h"
#include "run/memory.h"

void fatal(const char* format, ...) {
  // Trace lines and progress figures already printed must stand before the message.
  console_settle();
  std::fflush(console_out);
  std::va_list arguments;
  va_start(arguments, format);
  print_escaped_list(console_err, format, arguments);
  va_end(arguments);
  std::fputc('\n', console_err);
  std::fflush(console_err);
  if (image_handle >= 0) {
    close_handle(image_handle);  // the result no longer matters
    image_handle = -1;
  }
  free_all();
  throw fatal_exit{1};
}
