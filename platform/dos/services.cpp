// The file services on MS-DOS, where the seven services are the DOS calls
// themselves (INT 21h, made in real mode through real_call):
//   - find_first 4Eh and find_next 4Fh through the find record in the
//     transfer area (set once with 1Ah); each open search keeps its own
//     copy of the record between calls, so that searches can nest;
//   - open_read 3Dh (read only), read_handle 3Fh, create_file 3Ch (normal
//     attribute), write_handle 40h and close_handle 3Eh, the data passing
//     through the transfer area;
//   - the image "-" on a duplicate of handle 1 (45h).
// Names, attributes, packed dates and times, sizes and the error codes are
// DOS's own, and so are its answers for "DIR\." (DIR's own entry) and the
// root of a drive (no entry of its own).
#include <cstring>
#include <memory>

#include "platform/dos/real_mode.h"
#include "platform/file_services.h"

namespace {

constexpr std::size_t find_record_size = sizeof transfer_area.find_record;

struct dos_search : search_state {
  uint8_t find_record[find_record_size];
};

uint16_t word_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The find record's fields, as the scan reads them.
void take_found(search_record& record) {
  const uint8_t* found = transfer_area.find_record;
  record.attribute = found[21];
  record.time = word_at(found + 22);
  record.date = word_at(found + 24);
  record.size = word_at(found + 26) | uint32_t{word_at(found + 28)} << 16;
  std::memcpy(record.name, found + 30, sizeof record.name - 1);
  record.name[sizeof record.name - 1] = '\0';
}

// The name into the transfer area, DS:DX at it; false when it is longer
// than any DOS takes.
bool pass_name(const char* name, real_registers& registers) {
  std::size_t length = std::strlen(name);
  if (length >= sizeof transfer_area.name) return false;
  std::memcpy(transfer_area.name, name, length + 1);
  point_ds_dx(registers, transfer_area.name);
  return true;
}

void point_find_record() {
  real_registers r{};
  point_ds_dx(r, transfer_area.find_record);
  dos_call(0x1A, r);
}

dos_handle handle_or_failure(bool done, const real_registers& registers) {
  return done ? static_cast<dos_handle>(registers.eax & 0xFFFF) : dos_handle{-1};
}

// Create 3Ch or open 3Dh: a handle for the name, with the mode or the
// attribute as the registers give it.
dos_handle handle_for_name(uint8_t function, const char* name, real_registers registers) {
  if (!pass_name(name, registers)) return -1;
  return handle_or_failure(dos_call(function, registers), registers);
}

class dos_file_services final : public file_services {
 public:
  int find_first(const char* pattern, uint8_t mask, search_record& record) override {
    record.state.reset();
    real_registers r{};
    if (!pass_name(pattern, r)) return dos_path_not_found;
    r.ecx = mask;
    point_find_record();
    if (!dos_call(0x4E, r)) return static_cast<int>(r.eax & 0xFFFF);
    auto search = std::make_unique<dos_search>();
    std::memcpy(search->find_record, transfer_area.find_record, find_record_size);
    record.state = std::move(search);
    take_found(record);
    return dos_ok;
  }

  int find_next(search_record& record) override {
    auto* search = static_cast<dos_search*>(record.state.get());
    if (search == nullptr) return dos_no_more_files;
    std::memcpy(transfer_area.find_record, search->find_record, find_record_size);
    real_registers r{};
    if (!dos_call(0x4F, r)) {
      record.state.reset();
      return static_cast<int>(r.eax & 0xFFFF);
    }
    std::memcpy(search->find_record, transfer_area.find_record, find_record_size);
    take_found(record);
    return dos_ok;
  }

  dos_handle open_read(const char* path) override {
    real_registers r{};
    r.eax = 0x00;  // read only
    return handle_for_name(0x3D, path, r);
  }

  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    if (count > sizeof transfer_area.data) return -1;
    int32_t got = transfer_by_handle(0x3F, static_cast<uint16_t>(handle), count);
    if (got > 0) std::memcpy(buffer, transfer_area.data, static_cast<std::size_t>(got));
    return got;
  }

  dos_handle create_file(const char* name) override {
    real_registers r{};
    r.ecx = 0;  // normal attribute
    return handle_for_name(0x3C, name, r);
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    if (count > sizeof transfer_area.data) return -1;
    std::memcpy(transfer_area.data, buffer, count);
    return transfer_by_handle(0x40, static_cast<uint16_t>(handle), count);
  }

  int close_handle(dos_handle handle) override {
    real_registers r{};
    r.ebx = static_cast<uint16_t>(handle);
    return dos_call(0x3E, r) ? 0 : -1;
  }

  // Closing it leaves handle 1 open.
  dos_handle open_standard_output() override {
    real_registers r{};
    r.ebx = 1;
    return handle_or_failure(dos_call(0x45, r), r);
  }
};

}  // namespace

file_services& host_file_services() {
  static dos_file_services services;
  return services;
}

// The console streams of the runtime are buffered already, and the progress
// figures go out through them as they come: a DOS console takes one write
// per figure.
void prepare_standard_output() {}
