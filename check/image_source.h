// Where the bytes of an image come from: read front to back, as often as the
// check needs to go over it again. The image on disk is read through the
// file services, so that no code here touches the host's file system.
#pragma once

#include <cstdint>
#include <string>

class image_source {
 public:
  virtual ~image_source() = default;
  // Starts again at the first byte; false when the image cannot be opened.
  virtual bool rewind() = 0;
  // The next bytes, up to count; 0 at the end, negative when a read fails.
  virtual int32_t read(uint8_t* buffer, uint16_t count) = 0;
};

// An image file, opened with open_read and read with read_handle.
class file_image_source final : public image_source {
 public:
  explicit file_image_source(std::string path) : path_(std::move(path)) {}
  ~file_image_source() override;
  file_image_source(const file_image_source&) = delete;
  file_image_source& operator=(const file_image_source&) = delete;
  bool rewind() override;
  int32_t read(uint8_t* buffer, uint16_t count) override;

 private:
  void close();
  std::string path_;
  int16_t handle_ = -1;
};

// An image held in memory: the tests' images and the fuzzer's inputs.
class memory_image_source final : public image_source {
 public:
  explicit memory_image_source(const std::string& bytes) : bytes_(bytes) {}
  bool rewind() override {
    at_ = 0;
    return true;
  }
  int32_t read(uint8_t* buffer, uint16_t count) override;

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};
