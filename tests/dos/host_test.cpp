// HOSTTEST.EXE: the DOS host's ways out that TORVEX.EXE meets only by
// accident, each asked for by its argument, for the DOS stage to watch:
//   opcode, divide, protection   a processor exception in a function of
//                                that name, which the message must name
//   break FILE                   Ctrl-C during a DOS call, after "kept" is
//                                written to FILE, which must keep it
//   memory                       the heap used up: the new handler must
//                                find the room kept for the message of a
//                                full heap given back, and say "room"
// Each must end with ERRORLEVEL 1 and give the XMS memory back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dos/real_mode.h"

extern "C" {

[[gnu::noinline]] void fault_opcode() { __builtin_trap(); }

[[gnu::noinline]] void fault_divide() {
  uint32_t quotient = 1, remainder = 0, divisor = 0;
  __asm__ volatile("divl %2" : "+a"(quotient), "+d"(remainder) : "r"(divisor));
}

// A selector beyond the descriptor table.
[[gnu::noinline]] void fault_protection() { __asm__ volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%ds" ::: "ax"); }

}  // extern "C"

namespace {

// Ctrl-C as DOS raises it in the middle of a call: INT 23h.
void break_after_writing(const char* name) {
  real_registers r{};
  std::memcpy(transfer_area.name, name, std::strlen(name) + 1);
  point_ds_dx(r, transfer_area.name);
  r.ecx = 0;
  if (!dos_call(0x3C, r)) return;
  uint32_t handle = r.eax & 0xFFFF;
  std::memcpy(transfer_area.data, "kept", 4);
  r = {};
  r.ebx = handle;
  r.ecx = 4;
  point_ds_dx(r, transfer_area.data);
  dos_call(0x40, r);
  r = {};
  r.target = 0x23;
  real_call(r);
}

// The heap filled to its last bytes after the first allocation has set the
// room aside, then one more allocation.
void use_up_the_heap() {
  ::operator delete(::operator new(1));
  std::set_new_handler([] {
    void* room = std::malloc(8192);
    __asm__ volatile("" : "+r"(room));  // a real call, whose result is looked at
    std::fputs(room != nullptr ? "room\n" : "no room\n", stderr);
    leave_to_dos(1);
  });
  void* held = nullptr;
  for (std::size_t size = 65536; size >= sizeof held; size /= 4)
    for (;;) {
      void* block = std::malloc(size);
      __asm__ volatile("" : "+r"(block));
      if (block == nullptr) break;
      *static_cast<void**>(block) = held;
      held = block;
    }
  __asm__ volatile("" ::"r"(held) : "memory");
  ::operator delete(::operator new(64));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "opcode") == 0) fault_opcode();
  if (argc == 2 && std::strcmp(argv[1], "divide") == 0) fault_divide();
  if (argc == 2 && std::strcmp(argv[1], "protection") == 0) fault_protection();
  if (argc == 3 && std::strcmp(argv[1], "break") == 0) break_after_writing(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "memory") == 0) use_up_the_heap();
  std::fputs("HOSTTEST opcode|divide|protection|break FILE|memory\n", stderr);
  return 2;
}
