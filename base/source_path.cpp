#include "base/source_path.h"

#include <cstring>

char path_buffer[path_capacity];
char* path_end = path_buffer;

void append_path(const char* text) {
  while (*text != '\0') *path_end++ = *text++;
}

std::string directory_in_path() {
  std::string path(path_buffer, static_cast<std::size_t>(path_end - path_buffer));
  if (path.size() > 1 && path.back() == path_separator) path.pop_back();
  return path;
}

void prepare_source_path() {
  path_end = path_buffer + std::strlen(path_buffer);
  if (drive_names_current_directory && path_end > path_buffer && path_end[-1] == ':')
    *path_end++ = '.';  // C: means C:'s current directory
  if (path_end == path_buffer || path_end[-1] != path_separator) *path_end++ = path_separator;
  *path_end = '\0';
}
