#include "run/memory.h"

#include <cstdlib>

#include "image/stream.h"
#include "tree/tree_node.h"

void* (*memory_hook)(std::size_t size) = nullptr;

void* allocate_block(std::size_t size) {
  return memory_hook ? memory_hook(size) : std::malloc(size);
}

void release_block(void* block) { std::free(block); }

void free_all() {
  while (root.next_alloc != nullptr) {
    tree_node* node = root.next_alloc;
    root.next_alloc = node->next_alloc;
    release_block(node);
  }
  if (out_buffer != nullptr) {
    release_block(out_buffer);
    out_buffer = nullptr;
  }
}
