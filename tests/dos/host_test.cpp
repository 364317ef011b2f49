// HOSTTEST.EXE: the DOS host's ways out that TORVEX.EXE meets only by
// accident, each asked for by its argument, for the DOS stage to watch:
//   opcode, divide, protection   a processor exception in a function of
//                                that name, which the message must name
//   break FILE                   Ctrl-C during a DOS call, after "kept" is
//                                written to FILE, which must keep it
//   memory                       the heap used up: the new handler must
//                                find the room kept for the message of a
//                                full heap given back, and say "room"
// Each must end with ERRORLEVEL 1 and give the memory back. And
//   gather SOURCE OUT            the file services' writes gathered and
//                                copies read in behind them, undone where
//                                SOURCE (100,000 bytes) ends early, once
//                                after and once before gathered bytes went
//                                to DOS: OUT must hold 1,000 'A's, SOURCE's
//                                first 50,000 bytes, as many 'C's as the
//                                line on standard output says, 10 'D's and
//                                the rest of SOURCE; ERRORLEVEL 0 when every call
//                                answered as it should
//   setting FILE                 the way into protected mode that the stub
//                                took, and how deep the real-mode stack
//                                went over DOS calls on FILE and timer
//                                ticks served meanwhile, on standard output
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dos/real_mode.h"
#include "platform/file_services.h"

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

const char* way_name(uint8_t way) {
  switch (way) {
    case way_raw: return "raw";
    case way_vcpi: return "vcpi";
    case way_dpmi: return "dpmi";
  }
  return "unknown";
}

// The calls that a run makes most (create, write, read back, search,
// close), with the timer's ticks passing in between, so that DOS, the
// BIOS and the memory manager all run on the real-mode stack.
void report_setting(const char* name) {
  for (int round = 0; round < 20; ++round) {
    real_registers r{};
    std::memcpy(transfer_area.name, name, std::strlen(name) + 1);
    point_ds_dx(r, transfer_area.name);
    if (!dos_call(0x3C, r)) break;
    uint32_t handle = r.eax & 0xFFFF;
    std::memset(transfer_area.image, round, sizeof transfer_area.image);
    transfer_by_handle(0x40, static_cast<uint16_t>(handle), transfer_area.image, sizeof transfer_area.image);
    r = {};
    r.ebx = handle;
    dos_call(0x3E, r);
    r = {};
    point_ds_dx(r, transfer_area.name);
    if (!dos_call(0x3D, r)) break;
    handle = r.eax & 0xFFFF;
    transfer_by_handle(0x3F, static_cast<uint16_t>(handle), transfer_area.image, sizeof transfer_area.image);
    r = {};
    r.ebx = handle;
    dos_call(0x3E, r);
    r = {};
    point_ds_dx(r, transfer_area.find_record);
    dos_call(0x1A, r);
    r = {};
    point_ds_dx(r, transfer_area.name);
    r.ecx = 0x16;
    dos_call(0x4E, r);
    r = {};
    dos_call(0x2C, r);  // the time, which the BIOS clock gives
    uint32_t until = (r.edx & 0xFF) + 6;  // some hundredths on: a few ticks
    do {
      r = {};
      dos_call(0x2C, r);
    } while ((r.edx & 0xFF) < until && (r.edx & 0xFF) + 6 >= until);
  }
  auto* stack = static_cast<const uint8_t*>(at_linear_address(stub->base + stub->real_stack));
  uint32_t untouched = 0;
  while (untouched < stub->real_stack_size && stack[untouched] == real_stack_fill) ++untouched;
  std::fprintf(stdout, "way %s, real-mode stack %lu of %u bytes\n", way_name(stub->way),
              static_cast<unsigned long>(stub->real_stack_size - untouched), static_cast<unsigned>(stub->real_stack_size));
}

int gather(const char* source_name, const char* out_name) {
  constexpr uint32_t source_size = 100000;
  constexpr uint32_t half = source_size / 2;
  static uint8_t bytes[sizeof transfer_area.image + 10];
  dos_handle out = create_file(out_name);
  dos_handle source = open_read(source_name);
  if (out < 0 || source < 0) return 1;
  std::memset(bytes, 'A', 1000);
  // The 1,000 bytes and the first part of the copy fill the gathered part
  // and go to DOS before the source ends.
  bool right = write_handle(out, bytes, 1000) == 1000 && copy_to_image(source, out, 2 * source_size) == 0 &&
               copy_to_image(source, out, half) == half;
  // Filled up to the last byte, the part goes to DOS; ten bytes wait, and
  // the next copy ends early with nothing of its own written.
  auto fill = static_cast<uint16_t>(sizeof transfer_area.image - half);
  std::memset(bytes, 'C', fill);
  std::memset(bytes + fill, 'D', 10);
  right = right && write_handle(out, bytes, fill) == fill && write_handle(out, bytes + fill, 10) == 10 &&
          copy_to_image(source, out, half + 10000) == 0 && copy_to_image(source, out, half) == half;
  right = close_handle(out) == 0 && right;
  close_handle(source);
  std::fprintf(stdout, "%u\n", static_cast<unsigned>(fill));
  return right ? 0 : 1;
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
  if (argc == 4 && std::strcmp(argv[1], "gather") == 0) return gather(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "setting") == 0) {
    report_setting(argv[2]);
    return 0;
  }
  std::fputs("HOSTTEST opcode|divide|protection|break FILE|memory|gather SOURCE OUT|setting FILE\n", stderr);
  return 2;
}
