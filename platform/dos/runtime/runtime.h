// The runtime of TORVEX.EXE as the tests see it on POSIX: each C function
// under the name dos_ and its own, and the runtime's own entry points.
// What the runtime asks of the host that carries it, declared beside the
// part that asks: console_write (console_files.h), which the DOS host gives
// over INT 21h and the tests give as a fake; and the heap's memory
// (heap_begin in heap.h), handed over by the host at its start.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
void* dos_memcpy(void* to, const void* from, std::size_t count);
void* dos_memmove(void* to, const void* from, std::size_t count);
void* dos_memset(void* to, int value, std::size_t count);
int dos_memcmp(const void* a, const void* b, std::size_t count);
int dos_bcmp(const void* a, const void* b, std::size_t count);
std::size_t dos_strlen(const char* text);
int dos_strcmp(const char* a, const char* b);
int dos_strncmp(const char* a, const char* b, std::size_t count);
char* dos_strchr(const char* text, int c);
char* dos_strrchr(const char* text, int c);
char* dos_strncpy(char* to, const char* from, std::size_t count);

int dos_vsnprintf(char* out, std::size_t size, const char* format, std::va_list arguments);
int dos_snprintf(char* out, std::size_t size, const char* format, ...);

void* dos_malloc(std::size_t size);
void dos_free(void* block);
void* dos_calloc(std::size_t count, std::size_t size);
void* dos_realloc(void* block, std::size_t size);

extern std::FILE* dos_stdout;
extern std::FILE* dos_stderr;
int dos_fputc(int c, std::FILE* stream);
int dos_fputs(const char* text, std::FILE* stream);
std::size_t dos_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
int dos_fflush(std::FILE* stream);
int dos_fprintf(std::FILE* stream, const char* format, ...);

uint64_t dos___udivdi3(uint64_t dividend, uint64_t divisor);
uint64_t dos___umoddi3(uint64_t dividend, uint64_t divisor);
int64_t dos___divdi3(int64_t dividend, int64_t divisor);
int64_t dos___moddi3(int64_t dividend, int64_t divisor);
}

#include "platform/dos/runtime/heap.h"
#include "platform/dos/runtime/console_files.h"
