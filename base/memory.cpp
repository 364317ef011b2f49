#include "base/memory.h"

#include <cstdlib>

void* (*memory_hook)(std::size_t size) = nullptr;

void* allocate_block(std::size_t size) {
  return memory_hook ? memory_hook(size) : std::malloc(size);
}

void release_block(void* block) { std::free(block); }
