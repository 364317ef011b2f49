/*
 * Supplies image bytes from a file or from a string in memory. A file needs rewind before its
 * first read, which gives -1 without an open handle; rewind closes the old handle before opening
 * another.
 */
#include "check/image_source.h"

#include <algorithm>
#include <cstring>

#include "platform/file_services.h"

file_image_source::~file_image_source() { close(); }

void file_image_source::close() {
  if (handle_ >= 0) close_handle(handle_);
  handle_ = -1;
}

bool file_image_source::rewind() {
  close();
  handle_ = open_read(path_.c_str());
  return handle_ >= 0;
}

int32_t file_image_source::read(uint8_t* buffer, uint16_t count) {
  if (handle_ < 0) return -1;
  return read_handle(handle_, buffer, count);
}

int32_t memory_image_source::read(uint8_t* buffer, uint16_t count) {
  // At the end n is 0, which is how the reader learns it.
  std::size_t n = std::min<std::size_t>(count, bytes_.size() - at_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<int32_t>(n);
}
