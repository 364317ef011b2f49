#include "platform/dos/real_mode.h"

#include <cstring>

#include "platform/dos/runtime/console_files.h"

stub_link* stub = nullptr;
transfer_area_layout transfer_area;

void real_call(real_registers& registers) {
  stub->real_call(&registers);
  // The image stays as far as it was written: DOS closes its handle.
  if (stub->break_seen != 0) leave_to_dos(1);
}

bool dos_call(uint8_t function, real_registers& registers) {
  registers.eax = (registers.eax & 0xFFFF00FFu) | (uint32_t{function} << 8);
  registers.target = 0x21;
  real_call(registers);
  return (registers.flags & carry_flag) == 0;
}

void point_ds_dx(real_registers& registers, const void* at) {
  uint32_t linear = linear_address(at);
  registers.ds = static_cast<uint16_t>(linear >> 4);
  registers.edx = linear & 15;
}

int32_t transfer_by_handle(uint8_t function, uint16_t handle, uint8_t* at, uint16_t count) {
  real_registers r{};
  r.ebx = handle;
  r.ecx = count;
  point_ds_dx(r, at);
  return dos_call(function, r) ? static_cast<int32_t>(r.eax & 0xFFFF) : -1;
}

bool console_write(int handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    auto part = static_cast<uint16_t>(count < sizeof transfer_area.data ? count : sizeof transfer_area.data);
    std::memcpy(transfer_area.data, bytes, part);
    int32_t put = transfer_by_handle(0x40, static_cast<uint16_t>(handle), transfer_area.data, part);
    if (put <= 0) return false;  // the console is gone, or the disk full
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}
