// malloc and free over one arena. Each block begins with a header that
// holds its size, the header included, in multiples of 8 bytes (the granule). The free
// blocks form one list in address order, so that a freed block merges with
// free neighbours at once; a request takes the first that fits, from that
// block's end, so the list is not relinked. A run allocates its nodes and
// frees them all at its end, which leaves one free block again.
#include "platform/dos/runtime/heap.h"

#include <cstdint>

#include "platform/dos/runtime/c_names.h"

#ifdef TORVEX_RUNTIME_UNDER_TEST
#include "platform/dos/runtime/runtime.h"
#else
#include <cstdlib>
#include <cstring>
#endif

namespace {

struct block {
  std::size_t size;
  block* next;  // the next free block; unused while the block is handed out
};

// 8 bytes on DOS; a 64-bit host's tests need 16 for the header.
constexpr std::size_t granule = sizeof(block) < 8 ? 8 : sizeof(block);
constexpr std::size_t header_size = granule;

block* free_list = nullptr;

unsigned char* end_of(block* b) { return reinterpret_cast<unsigned char*>(b) + b->size; }

block* header_of(void* payload) {
  return reinterpret_cast<block*>(static_cast<unsigned char*>(payload) - header_size);
}

}  // namespace

void heap_begin(void* arena, std::size_t size) {
  auto start = (reinterpret_cast<uintptr_t>(arena) + granule - 1) & ~uintptr_t{granule - 1};
  std::size_t lost = start - reinterpret_cast<uintptr_t>(arena);
  free_list = nullptr;
  if (size < lost + 2 * granule) return;
  free_list = reinterpret_cast<block*>(start);
  free_list->size = (size - lost) & ~(granule - 1);
  free_list->next = nullptr;
}

extern "C" {

void* C_NAME(malloc)(std::size_t size) C_NOTHROW {
  if (size > SIZE_MAX - header_size - granule) return nullptr;
  std::size_t wanted = (size + header_size + granule - 1) & ~(granule - 1);
  for (block** link = &free_list; *link != nullptr; link = &(*link)->next) {
    block* found = *link;
    if (found->size < wanted) continue;
    if (found->size - wanted < 2 * granule) {
      *link = found->next;  // too little would be left: all of it
    } else {
      found->size -= wanted;
      found = reinterpret_cast<block*>(end_of(found));
      found->size = wanted;
    }
    return reinterpret_cast<unsigned char*>(found) + header_size;
  }
  return nullptr;
}

void C_NAME(free)(void* payload) C_NOTHROW {
  if (payload == nullptr) return;
  block* freed = header_of(payload);
  block* before = nullptr;
  block* after = free_list;
  while (after != nullptr && after < freed) {
    before = after;
    after = after->next;
  }
  freed->next = after;
  if (after != nullptr && end_of(freed) == reinterpret_cast<unsigned char*>(after)) {
    freed->size += after->size;
    freed->next = after->next;
  }
  if (before == nullptr) {
    free_list = freed;
  } else if (end_of(before) == reinterpret_cast<unsigned char*>(freed)) {
    before->size += freed->size;
    before->next = freed->next;
  } else {
    before->next = freed;
  }
}

void* C_NAME(calloc)(std::size_t count, std::size_t size) C_NOTHROW {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* payload = C_NAME(malloc)(count * size);
  if (payload != nullptr) C_NAME(memset)(payload, 0, count * size);
  return payload;
}

void* C_NAME(realloc)(void* payload, std::size_t size) C_NOTHROW {
  if (payload == nullptr) return C_NAME(malloc)(size);
  std::size_t held = header_of(payload)->size - header_size;
  void* moved = C_NAME(malloc)(size);
  if (moved == nullptr) return nullptr;
  C_NAME(memcpy)(moved, payload, held < size ? held : size);
  C_NAME(free)(payload);
  return moved;
}

}  // extern "C"
