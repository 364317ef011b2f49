// Memory of a run: every block comes from allocate_block and goes back only
// at the end of the run, each subsystem releasing its own (free_all,
// run/run_state.h).
#pragma once

#include <cstddef>

// Null when no memory can be had. Tests replace memory_hook to count
// allocations or to make them fail; null means the C library's malloc.
void* allocate_block(std::size_t size);
void release_block(void* block);
extern void* (*memory_hook)(std::size_t size);
