// The program's side of the start and the end: its header for the stub, the
// entry that the stub calls in protected mode, the memory that holds the
// heap, and every way out, each through leave_to_dos, which gives that
// memory back. The memory is the way's (stub_link.way): an XMS block, in
// raw mode at its physical address and under VCPI mapped by pages of the
// program's own; under DPMI, a block of the host's.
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

[[gnu::section(".program_header"), gnu::used]] const program_header header = {dos_start, on_processor_exception,
                                                                              program_end, stack_top};

// The extended memory block of the run, from the XMS driver.
uint16_t xms_handle = 0;
bool xms_locked = false;
bool a20_enabled = false;
// Under DPMI, the host's block instead.
uint32_t dpmi_handle = 0;
bool dpmi_held = false;
// Ctrl-C checking as the user had it, put back at the end.
uint8_t break_checking = 0;

// A call of the XMS driver, AH = function; AX = 1 on success.
bool xms_call(uint8_t function, real_registers& registers) {
  registers.eax = uint32_t{function} << 8;
  registers.target = xms_target;
  stub->real_call(&registers);
  return (registers.eax & 0xFFFF) == 1;
}

// Under VCPI the XMS block is mapped at this linear address, past anything
// the server's first table maps, by page tables in a DOS block of their own
// that the directory's entries from 256 on point to. DOS frees that block
// when the program ends.
constexpr uint32_t vcpi_heap_linear = 0x40000000;
constexpr uint32_t page_size = 4096;
constexpr uint32_t page_present_writable = 3;

// The physical address of the page at a linear address below 1 MiB, from
// the VCPI server; 0 when it gives none.
uint32_t physical_page(uint32_t linear) {
  real_registers r{};
  r.eax = 0xDE06;
  r.ecx = linear / page_size;
  r.target = 0x67;
  stub->real_call(&r);
  return (r.eax & 0xFF00) == 0 ? r.edx & ~(page_size - 1) : 0;
}

// The whole pages of the block at physical, of size bytes, mapped from
// vcpi_heap_linear on: the bytes mapped, 0 when the tables could not be had.
uint32_t map_for_vcpi(uint32_t physical, uint32_t size) {
  uint32_t first = (physical + page_size - 1) & ~(page_size - 1);
  if (physical + size < first + page_size) return 0;
  uint32_t pages = (physical + size - first) / page_size;
  uint32_t tables = (pages + 1023) / 1024;
  real_registers r{};
  r.ebx = (tables + 1) * page_size / 16;
  if (!dos_call(0x48, r)) return 0;
  uint32_t table_linear = (((r.eax & 0xFFFF) << 4) + page_size - 1) & ~(page_size - 1);
  auto* directory = static_cast<uint32_t*>(at_linear_address(stub->page_directory));
  for (uint32_t t = 0; t < tables; ++t) {
    uint32_t linear = table_linear + t * page_size;
    uint32_t table_physical = physical_page(linear);
    if (table_physical == 0) return 0;
    auto* table = static_cast<uint32_t*>(at_linear_address(linear));
    for (uint32_t e = 0; e < 1024; ++e) {
      uint32_t page = t * 1024 + e;
      table[e] = page < pages ? (first + page * page_size) | page_present_writable : 0;
    }
    directory[vcpi_heap_linear / (1024 * page_size) + t] = table_physical | page_present_writable;
  }
  __asm__ volatile("movl %%cr3, %%eax\n\tmovl %%eax, %%cr3" ::: "eax", "memory");  // the new tables in force
  return pages * page_size;
}

// All of the largest free XMS block, locked, for the heap; false when there is none.
bool take_xms_memory() {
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
  uint32_t physical = ((r.edx & 0xFFFF) << 16) | (r.ebx & 0xFFFF);
  uint32_t size = kilobytes * 1024;
  if (stub->way == way_raw) {
    heap_begin(at_linear_address(physical), size);
    return true;
  }
  uint32_t mapped = map_for_vcpi(physical, size);
  if (mapped == 0) return false;
  heap_begin(at_linear_address(vcpi_heap_linear), mapped);
  return true;
}

// The largest block that the DPMI host offers, for the heap.
bool take_dpmi_memory() {
  uint32_t information[12];  // the first: the largest free block, in bytes
  std::memset(information, 0xFF, sizeof information);
  uint32_t function = 0x0500;
  __asm__ volatile("int $0x31" : "+a"(function) : "D"(information) : "memory", "cc");
  uint32_t size = information[0] & ~(page_size - 1);
  if (size == 0 || size == ~(page_size - 1)) return false;
  uint32_t high = size >> 16, low = size & 0xFFFF, handle_high, handle_low;
  uint8_t failed;
  function = 0x0501;
  __asm__ volatile("int $0x31\n\tsetc %0"
                   : "=q"(failed), "+a"(function), "+b"(high), "+c"(low), "=S"(handle_high), "=D"(handle_low)
                   :
                   : "memory", "cc");
  if (failed) return false;
  dpmi_handle = (handle_high & 0xFFFF) << 16 | (handle_low & 0xFFFF);
  dpmi_held = true;
  heap_begin(at_linear_address((high & 0xFFFF) << 16 | (low & 0xFFFF)), size);
  return true;
}

bool take_memory() { return stub->way == way_dpmi ? take_dpmi_memory() : take_xms_memory(); }

void give_back_memory() {
  if (dpmi_held) {
    uint32_t function = 0x0502;
    __asm__ volatile("int $0x31"
                     : "+a"(function)
                     : "S"(dpmi_handle >> 16), "D"(dpmi_handle & 0xFFFF)
                     : "memory", "cc");
    dpmi_held = false;
  }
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
  give_back_memory();
  uint32_t end = 0x4C00 | static_cast<uint8_t>(status);
  if (stub->way == way_dpmi) {
    // In protected mode, where the host ends its client.
    for (;;) __asm__ volatile("int $0x21" : : "a"(end) : "memory");
  }
  real_registers r{};
  r.eax = end;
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
  if (!take_memory()) {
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
