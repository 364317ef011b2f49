// The program's side of the start and the end: its header for the stub, the
// entry that the stub calls in protected mode, the extended memory that
// holds the heap, and every way out, each through leave_to_dos, which gives
// the XMS block back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/dos/real_mode.h"
#include "platform/dos/runtime/console_files.h"
#include "platform/dos/runtime/heap.h"

int main(int argc, char** argv);

extern "C" {
void dos_start(stub_link* link);
void on_processor_exception(uint32_t vector, uint32_t address);
// From the linker script.
extern char bss_start[], bss_end[], program_end[], stack_top[];
extern void (*init_array_start[])(), (*init_array_end[])();
}

namespace {

// What the stub reads at the program's first byte.
struct program_header {
  void (*entry)(stub_link*);
  void (*exception)(uint32_t, uint32_t);
  char* end;
  char* stack;
};

[[gnu::section(".program_header"), gnu::used]] const program_header header = {dos_start, on_processor_exception,
                                                                              program_end, stack_top};

// The extended memory block of the run, from the XMS driver.
uint16_t xms_handle = 0;
bool xms_locked = false;
bool a20_enabled = false;
// Ctrl-C checking as the user had it, put back at the end.
uint8_t break_checking = 0;

// A call of the XMS driver, AH = function; AX = 1 on success.
bool xms_call(uint8_t function, real_registers& registers) {
  registers.eax = uint32_t{function} << 8;
  registers.target = xms_target;
  stub->real_call(&registers);
  return (registers.eax & 0xFFFF) == 1;
}

// All of the largest free block, locked, for the heap; false when there is none.
bool take_extended_memory() {
  real_registers r{};
  if (!xms_call(0x05, r)) return false;  // A20 on, for the memory above 1 MiB
  a20_enabled = true;
  r = {};
  xms_call(0x08, r);
  uint32_t kilobytes = r.eax & 0xFFFF;
  if (kilobytes == 0) return false;
  r = {};
  r.edx = kilobytes;
  if (!xms_call(0x09, r)) return false;
  xms_handle = static_cast<uint16_t>(r.edx);
  r = {};
  r.edx = xms_handle;
  if (!xms_call(0x0C, r)) return false;
  xms_locked = true;
  uint32_t linear = ((r.edx & 0xFFFF) << 16) | (r.ebx & 0xFFFF);
  heap_begin(at_linear_address(linear), std::size_t{kilobytes} * 1024);
  return true;
}

void give_back_extended_memory() {
  real_registers r{};
  if (xms_locked) {
    r.edx = xms_handle;
    xms_call(0x0D, r);
    xms_locked = false;
  }
  if (xms_handle != 0) {
    r = {};
    r.edx = xms_handle;
    xms_call(0x0A, r);
    xms_handle = 0;
  }
  if (a20_enabled) {
    r = {};
    xms_call(0x06, r);
    a20_enabled = false;
  }
}

// Ctrl-C is checked on every DOS call during the run, not only on console
// input and output, so that it stops a long write.
void check_break_always() {
  real_registers r{};
  r.eax = 0x3300;
  r.target = 0x21;
  stub->real_call(&r);
  break_checking = static_cast<uint8_t>(r.edx);
  r = {};
  r.eax = 0x3301;
  r.edx = 1;
  r.target = 0x21;
  stub->real_call(&r);
}

void restore_break_checking() {
  real_registers r{};
  r.eax = 0x3301;
  r.edx = break_checking;
  r.target = 0x21;
  stub->real_call(&r);
}

// The command line split at blanks and tabs, as the shell left it
// (redirections taken out). DOS has no quoting: a blank always ends an
// argument. DOS keeps at most 126 characters of a program's command tail;
// FreeCOM, 4DOS and Windows 9x pass the whole line in CMDLINE, the
// program's name first. A tail that DOS may have cut is taken from CMDLINE
// when CMDLINE goes on from it, and refused otherwise: a shorter line could
// name another image.
constexpr std::size_t tail_room = 126;
char line_copy[1024];
char* arguments[65];

// What CMDLINE holds after the program's name, or null without CMDLINE.
const char* arguments_in_environment() {
  const auto* psp = static_cast<const uint8_t*>(at_linear_address(uint32_t{stub->psp} << 4));
  auto segment = static_cast<uint16_t>(psp[0x2C] | psp[0x2D] << 8);
  if (segment == 0) return nullptr;
  const char* entry = static_cast<const char*>(at_linear_address(uint32_t{segment} << 4));
  for (; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (std::strncmp(entry, "CMDLINE=", 8) != 0) continue;
    const char* p = entry + 8;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    return p;
  }
  return nullptr;
}

int split_command_tail() {
  int count = 0;
  arguments[count++] = const_cast<char*>("TORVEX");
  const char* line = stub->command_tail + 1;
  std::size_t length = static_cast<uint8_t>(stub->command_tail[0]);
  if (length >= tail_room) {
    const char* whole = arguments_in_environment();
    if (whole == nullptr || std::strncmp(whole, line, tail_room) != 0 || std::strlen(whole) >= sizeof line_copy) {
      std::fputs("Command line too long: DOS passes at most 126 characters, and CMDLINE does not hold the whole line\n",
                 stderr);
      leave_to_dos(1);
    }
    line = whole;
    length = std::strlen(whole);
  }
  std::memcpy(line_copy, line, length);
  line_copy[length] = '\0';
  char* p = line_copy;
  while (count < 64) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (*p == '\0' || *p == '\r') break;
    arguments[count++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (*p == '\r') *p = '\0';
  }
  arguments[count] = nullptr;
  return count;
}

const char* exception_name(uint32_t vector) {
  static const char* const names[] = {"divide error", "debug", "non-maskable interrupt", "breakpoint", "overflow",
                                      "bound range exceeded", "invalid opcode", "device not available",
                                      "double fault", "coprocessor segment overrun", "invalid TSS",
                                      "segment not present", "stack fault", "general protection",
                                      "page fault", "reserved", "floating-point error", "alignment check",
                                      "machine check", "SIMD floating-point"};
  return vector < sizeof names / sizeof names[0] ? names[vector] : "reserved";
}

bool ending = false;  // a way out has begun: a fault on it ends the program at once

}  // namespace

void leave_to_dos(int status) {
  if (!ending) {
    ending = true;
    stub->break_seen = 0;  // the way out makes DOS calls of its own
    flush_console_files();
    restore_break_checking();
  }
  give_back_extended_memory();
  real_registers r{};
  r.eax = 0x4C00 | static_cast<uint8_t>(status);
  r.target = 0x21;
  for (;;) stub->real_call(&r);
}

// The C library's ways out: after fatal, and where no run can go on.
extern "C" void exit(int status) noexcept { leave_to_dos(status); }
extern "C" void abort() noexcept { leave_to_dos(1); }

extern "C" void dos_start(stub_link* link) {
  std::memset(bss_start, 0, static_cast<std::size_t>(bss_end - bss_start));  // DOS does not clear it
  stub = link;
  check_break_always();
  if (!take_extended_memory()) {
    std::fputs("Insufficient memory\n", stderr);
    leave_to_dos(1);
  }
  for (auto* constructor = init_array_start; constructor != init_array_end; ++constructor) (*constructor)();
  int argc = split_command_tail();
  leave_to_dos(main(argc, arguments));
}

// The processor's own faults, from the stub: named with the address of the
// instruction, which the linker's map of the program finds.
extern "C" void on_processor_exception(uint32_t vector, uint32_t address) {
  if (!ending) {
    std::fflush(stdout);
    std::fprintf(stderr, "Processor exception %u (%s) at address %08lX\n", static_cast<unsigned>(vector),
                 exception_name(vector), static_cast<unsigned long>(address));
  }
  leave_to_dos(1);
}
