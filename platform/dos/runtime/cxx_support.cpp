// What C++ needs of its runtime in TORVEX.EXE: operator new and delete over
// malloc with the new handler, and the few hooks of the C++ ABI and of the
// C++ library that the compiler and the library's headers call.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/dos/real_mode.h"

namespace {

std::new_handler handler = nullptr;

// Room that the message of a full heap still needs, the message being put
// together on the heap too: given back before the handler is called.
void* reserve = nullptr;
bool reserve_taken = false;

[[noreturn]] void out_of_memory() {
  std::fputs("Insufficient memory\n", stderr);
  leave_to_dos(1);
}

void* allocate(std::size_t size) {
  if (!reserve_taken) {
    reserve_taken = true;
    reserve = std::malloc(16384);
  }
  for (;;) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) return block;
    std::free(reserve);
    reserve = nullptr;
    if (handler == nullptr) out_of_memory();
    handler();
  }
}

}  // namespace

std::new_handler std::set_new_handler(std::new_handler next) noexcept {
  std::new_handler previous = handler;
  handler = next;
  return previous;
}
std::new_handler std::get_new_handler() noexcept { return handler; }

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

void __cxa_pure_virtual() {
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
void __throw_logic_error(const char*) { out_of_memory(); }
void terminate() noexcept {
  std::fputs("Program terminated\n", stderr);
  leave_to_dos(1);
}
}  // namespace std
