// The parts of the C++ library that the core still reaches for, in the
// form a program on one DOS thread can give them:
//   - a throw ends the program with status 1: the one thing thrown is
//     fatal's, after its message, the closing of the image and free_all,
//     which is what the driver's catch would end with; so nothing is ever
//     caught, and the unwinder is never needed;
//   - a thread runs its function to the end when it is started, so that
//     there is never one to join;
//   - the steady clock is the BIOS tick count, 18.2 ticks a second;
//   - a hash of bytes, and a hash set that never rehashes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <unordered_set>

#include "platform/dos/real_mode.h"
#include "platform/dos/runtime/console_files.h"

extern "C" {

// Room for the exception object, which is never looked at again.
void* __cxa_allocate_exception(std::size_t) noexcept {
  static char object[64];
  return object;
}

[[noreturn]] void __cxa_throw(void*, void*, void (*)(void*)) { leave_to_dos(1); }
[[noreturn]] void __cxa_rethrow() { leave_to_dos(1); }
void* __cxa_begin_catch(void* object) noexcept { return object; }
void __cxa_end_catch() {}
[[noreturn]] void _Unwind_Resume(void*) { leave_to_dos(1); }
int __gxx_personality_v0() { return 0; }

}  // extern "C"

// The type records of the caught types point at these; nothing reads them.
namespace __cxxabiv1 {
class __class_type_info {
  virtual void unused();
};
void __class_type_info::unused() {}
class __si_class_type_info {
  virtual void unused();
};
void __si_class_type_info::unused() {}
}  // namespace __cxxabiv1

void std::thread::_M_start_thread(_State_ptr state, void (*)()) { state->_M_run(); }
std::thread::_State::~_State() = default;
void std::thread::join() {}

std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
  constexpr uint64_t nanoseconds_per_tick = 54925494;  // 65536 / 1193182 Hz
  uint32_t ticks = *static_cast<volatile uint32_t*>(at_linear_address(0x46C));
  return time_point(duration(static_cast<int64_t>(ticks * nanoseconds_per_tick)));
}

std::size_t std::_Hash_bytes(const void* bytes, std::size_t length, std::size_t seed) {
  std::size_t hash = seed ^ 2166136261u;
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 16777619u;
  return hash;
}

// One bucket holds every element: slower, never wrong.
std::pair<bool, std::size_t> std::__detail::_Prime_rehash_policy::_M_need_rehash(std::size_t, std::size_t,
                                                                                 std::size_t) const {
  return {false, 0};
}
