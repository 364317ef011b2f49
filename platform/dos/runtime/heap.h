// The memory that malloc hands out: one arena, given once at the start
// (on DOS, the extended memory block that the host takes from XMS).
#pragma once

#include <cstddef>

void heap_begin(void* arena, std::size_t size);
