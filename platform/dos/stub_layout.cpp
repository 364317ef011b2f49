// The layouts that the stub shares with the program, as nasm equates: the
// build compiles this file to assembly text and keeps the lines marked
// "->" (cmake/dos_program.cmake), which become stub_layout.inc. Every field
// that the stub reads or writes is here, so that the stub has no offset of
// its own.
#include <cstddef>

#include "platform/dos/real_mode.h"

#define EQUATE(name, value) __asm__ volatile("\n.ascii \"->" name " %c0\"" ::"i"(value))
#define FIELD(type, field) EQUATE(#type "." #field, offsetof(type, field))
#define SIZE(type) EQUATE(#type "_size", sizeof(type))

void stub_layout() {
  FIELD(real_registers, eax);
  FIELD(real_registers, ebx);
  FIELD(real_registers, ecx);
  FIELD(real_registers, edx);
  FIELD(real_registers, esi);
  FIELD(real_registers, edi);
  FIELD(real_registers, ebp);
  FIELD(real_registers, ds);
  FIELD(real_registers, es);
  FIELD(real_registers, flags);
  FIELD(real_registers, target);
  SIZE(real_registers);
  EQUATE("xms_target", xms_target);

  FIELD(stub_link, base);
  FIELD(stub_link, psp);
  FIELD(stub_link, break_seen);
  FIELD(stub_link, way);
  FIELD(stub_link, real_call);
  FIELD(stub_link, page_directory);
  FIELD(stub_link, real_stack);
  FIELD(stub_link, real_stack_size);
  FIELD(stub_link, command_tail);
  SIZE(stub_link);
  EQUATE("way_raw", way_raw);
  EQUATE("way_vcpi", way_vcpi);
  EQUATE("way_dpmi", way_dpmi);

  FIELD(program_header, entry);
  FIELD(program_header, exception);
  FIELD(program_header, end);
  FIELD(program_header, stack);
  EQUATE("real_stack_fill", real_stack_fill);
}
