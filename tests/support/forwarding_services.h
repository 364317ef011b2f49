// File services that pass every call, the seven services and each extension,
// on to another implementation, for the tests that watch some of the calls a
// run makes: a test overrides the calls it watches and passes them on
// through this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/file_services.h"

class forwarding_services : public file_services {
 public:
  // The target is only kept here, so it may be a member of the derived class.
  explicit forwarding_services(file_services& target) : target_(target) {}

  int find_first(const char* pattern, uint8_t mask, search_record& record) override {
    return target_.find_first(pattern, mask, record);
  }
  int find_next(search_record& record) override { return target_.find_next(record); }
  dos_handle open_read(const char* path) override { return target_.open_read(path); }
  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    return target_.read_handle(handle, buffer, count);
  }
  dos_handle create_file(const char* name) override { return target_.create_file(name); }
  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    return target_.write_handle(handle, buffer, count);
  }
  int close_handle(dos_handle handle) override { return target_.close_handle(handle); }

  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override {
    return target_.copy_to_image(source, image, count);
  }
  dos_handle open_standard_output() override { return target_.open_standard_output(); }
  bool is_standard_output(const char* name) override { return target_.is_standard_output(name); }
  std::vector<left_out_entry> left_out(const char* directory) override { return target_.left_out(directory); }
  void begin_run(const char* image) override { target_.begin_run(image); }
  void end_scan(file_order order) override { target_.end_scan(std::move(order)); }
  void end_run() override { target_.end_run(); }
  void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last) override {
    target_.show_progress_text(stream, text, length, last);
  }
  void settle_console() override { target_.settle_console(); }

 private:
  file_services& target_;
};
