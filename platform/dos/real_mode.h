// What the program shares with the stub in entry.asm, whose head gives the
// register contract: the registers of a call made in real mode, the stub's
// record of the program's setting, the program's header, and the transfer
// area through which DOS reads and writes on the program's behalf. The stub
// takes the offsets of the first three from stub_layout.cpp, so that a field
// moved here moves there too.
#pragma once

#include <cstddef>
#include <cstdint>

// The registers of a call in real mode, in and out.
struct real_registers {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  uint16_t ds, es;
  uint16_t flags;   // after the call
  uint16_t target;  // 0 to 255: the interrupt; xms_target: the XMS driver
};

constexpr uint16_t xms_target = 256;
constexpr uint16_t carry_flag = 1;

// How the stub entered protected mode, chosen at the start: by itself
// over XMS, through the VCPI server of an expanded memory manager, or as a
// client of a DPMI host.
enum dos_way : uint8_t { way_raw = 0, way_vcpi = 1, way_dpmi = 2 };

struct stub_link {
  uint32_t base;  // the linear address of the program's offset 0
  uint16_t psp;
  volatile uint8_t break_seen;  // set by Ctrl-C or Ctrl-Break
  uint8_t way;                  // a dos_way
  void (*real_call)(real_registers* registers);
  uint32_t page_directory;  // VCPI: its linear address, below 1 MiB; else 0
  uint16_t real_stack;      // the real-mode stack's lowest byte, an offset from base
  uint16_t real_stack_size;
  char command_tail[128];  // as at PSP:80h: its length, the text, CR
};

// What the stub reads at the program's first byte.
struct program_header {
  void (*entry)(stub_link*);
  void (*exception)(uint32_t vector, uint32_t address);
  char* end;    // of the program's memory: data, bss, stack
  char* stack;  // the top of the program's stack
};

// The byte that the stub fills the real-mode stack with at the start, so
// that the depth it reached can be read afterwards.
constexpr uint8_t real_stack_fill = 0x5A;

// Set by the start code before anything else runs.
extern stub_link* stub;

// A call in real mode; Ctrl-C or Ctrl-Break during it ends the run.
void real_call(real_registers& registers);

// INT 21h with AH = function, the rest as given; false when DOS set the carry
// flag, with its error code in registers.eax.
bool dos_call(uint8_t function, real_registers& registers);

// The linear address of the program's own memory, and a pointer to any
// linear address (the offset from the program's base wraps around).
inline uint32_t linear_address(const void* p) { return stub->base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline void* at_linear_address(uint32_t linear) { return reinterpret_cast<void*>(static_cast<uintptr_t>(linear - stub->base)); }

// The transfer area, in the program below 1 MiB, where DOS reads and
// writes: the image's bytes on their way to DOS, as much as one DOS call
// moves of whole sectors (DOS takes at most 65535 bytes a call); one block
// of any other file data or console output; the find record of the search
// under way, one name, and the full name that DOS makes of it.
struct transfer_area_layout {
  uint8_t image[127 * 512];
  uint8_t data[16384];
  uint8_t find_record[43];
  char name[261];  // longer than any name DOS takes
  char full_name[128];
};
extern transfer_area_layout transfer_area;

// Points DS:DX (segment, offset) at a byte of the program, for DOS.
void point_ds_dx(real_registers& registers, const void* at);

// Read 3Fh or write 40h of count bytes by handle, at a part of the
// transfer area: the count moved, or -1 when DOS refused.
int32_t transfer_by_handle(uint8_t function, uint16_t handle, uint8_t* at, uint16_t count);

// Ends the program with the status: the console written out, Ctrl-C
// checking as it was, the memory of the heap given back (XMS or DPMI).
[[noreturn]] void leave_to_dos(int status);
