// What C++ needs of its runtime in TORVEX.EXE: operator new and delete over
// malloc, and the few hooks of the C++ ABI that the compiler calls.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/dos/real_mode.h"
#include "run/fatal.h"

namespace {

// Room that the message of a full heap still needs: the message is put
// together on the heap too.
void* reserve = nullptr;
bool reserve_taken = false;

[[noreturn]] void out_of_memory() {
  if (reserve != nullptr) {
    std::free(reserve);
    reserve = nullptr;
    fatal("Insufficient memory");
  }
  std::fputs("Insufficient memory\n", stderr);
  leave_to_dos(1);
}

void* allocate(std::size_t size) {
  if (!reserve_taken) {
    reserve_taken = true;
    reserve = std::malloc(16384);
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) out_of_memory();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

extern "C" {

void* __dso_handle = nullptr;

// Destructors of static objects: the program ends through DOS, with nothing
// of its own left to tear down.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

[[noreturn]] void __cxa_pure_virtual() {
  std::fputs("Pure virtual function called\n", stderr);
  leave_to_dos(1);
}

}  // extern "C"

// The C++ library's own reports of a broken rule: a length beyond what a
// string or vector may hold, or an array too large. Each means memory.
// (Their declarations carry the noreturn.)
namespace std {
void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { out_of_memory(); }
void __throw_length_error(const char*) { out_of_memory(); }
void __throw_logic_error(const char* what) { fatal("%s", what); }
void terminate() noexcept {
  std::fputs("Program terminated\n", stderr);
  leave_to_dos(1);
}
}  // namespace std
