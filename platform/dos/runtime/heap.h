// The memory that malloc hands out: an arena given once at the start (on
// DOS, the extended memory block that the host takes from XMS), and any
// further arena added to it, which malloc hands out with the rest.
#pragma once

#include <cstddef>

void heap_begin(void* arena, std::size_t size);
void heap_add(void* arena, std::size_t size);
