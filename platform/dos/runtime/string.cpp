// The memory and string functions of the C library. Built with -fno-builtin,
// so that the compiler does not turn these loops back into calls of themselves,
// and without <cstring>, whose C++ overloads of strchr and strrchr these
// definitions of the C functions would clash with.
#include <cstddef>
#include <cstdint>

#include "platform/dos/runtime/c_names.h"

using std::size_t;

extern "C" {

// The string instructions move a run in one instruction, four bytes a
// step, where a loop takes several instructions a word: on a 386, and in
// an emulator, which counts each instruction. Every block of file data
// that the core reads or writes is copied once here.
void* C_NAME(memcpy)(void* to, const void* from, size_t count) C_NOTHROW {
  void* out = to;
  size_t words = count / 4;
  size_t rest = count % 4;
  asm volatile("rep movsl" : "+D"(out), "+S"(from), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(out), "+S"(from), "+c"(rest) : : "memory");
  return to;
}

void* C_NAME(memmove)(void* to, const void* from, size_t count) C_NOTHROW {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out <= in || out >= in + count) return C_NAME(memcpy)(to, from, count);
  while (count-- > 0) out[count] = in[count];
  return to;
}

void* C_NAME(memset)(void* to, int value, size_t count) C_NOTHROW {
  void* out = to;
  uint32_t pattern = static_cast<unsigned char>(value) * 0x01010101u;
  size_t words = count / 4;
  size_t rest = count % 4;
  asm volatile("rep stosl" : "+D"(out), "+c"(words) : "a"(pattern) : "memory");
  asm volatile("rep stosb" : "+D"(out), "+c"(rest) : "a"(pattern) : "memory");
  return to;
}

int C_NAME(memcmp)(const void* a, const void* b, size_t count) C_NOTHROW {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

// What the compiler calls where only equality matters.
int C_NAME(bcmp)(const void* a, const void* b, size_t count) C_NOTHROW { return C_NAME(memcmp)(a, b, count); }

size_t C_NAME(strlen)(const char* text) C_NOTHROW {
  const char* end = text;
  while (*end != '\0') ++end;
  return static_cast<size_t>(end - text);
}

int C_NAME(strncmp)(const char* a, const char* b, size_t count) C_NOTHROW {
  for (; count > 0; --count, ++a, ++b) {
    auto x = static_cast<unsigned char>(*a);
    auto y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
  return 0;
}

int C_NAME(strcmp)(const char* a, const char* b) C_NOTHROW { return C_NAME(strncmp)(a, b, SIZE_MAX); }

char* C_NAME(strchr)(const char* text, int c) C_NOTHROW {
  for (;; ++text) {
    if (*text == static_cast<char>(c)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

char* C_NAME(strrchr)(const char* text, int c) C_NOTHROW {
  const char* last = nullptr;
  for (;; ++text) {
    if (*text == static_cast<char>(c)) last = text;
    if (*text == '\0') return const_cast<char*>(last);
  }
}

char* C_NAME(strncpy)(char* to, const char* from, size_t count) C_NOTHROW {
  size_t i = 0;
  for (; i < count && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < count; ++i) to[i] = '\0';
  return to;
}

}  // extern "C"
