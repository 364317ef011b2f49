// The C library functions that TORVEX.EXE carries, defined under the names
// that the C++ code and the compiler call. The tests build the same code on
// POSIX under names of their own (dos_memcpy, dos_vsnprintf), to hold it
// against the host's C library; the declarations there are runtime.h's.
#pragma once

#ifdef TORVEX_RUNTIME_UNDER_TEST
#define C_NAME(name) dos_##name
#define C_NOTHROW
#else
#define C_NAME(name) name
// What the C library's own headers declare for the function: the
// definition must match them.
#define C_NOTHROW noexcept
#endif
