#include "tree/tree_node.h"

#include "base/memory.h"

tree_node root;

void reset_root() {
  root = tree_node{};
  root.level = 1;
  root.flags = flag_directory;
}

void free_nodes() {
  while (root.next_alloc != nullptr) {
    tree_node* node = root.next_alloc;
    root.next_alloc = node->next_alloc;
    release_block(node);
  }
}

void unpack_dos_stamp(date_time& stamp, uint16_t date, uint16_t time) {
  stamp.second = static_cast<uint8_t>((time & 0x1F) * 2);
  stamp.minute = static_cast<uint8_t>((time >> 5) & 0x3F);
  stamp.hour = static_cast<uint8_t>((time >> 11) & 0x1F);
  stamp.day = static_cast<uint8_t>(date & 0x1F);
  stamp.month = static_cast<uint8_t>((date >> 5) & 0x0F);
  stamp.year = static_cast<uint16_t>(((date >> 9) & 0x7F) + 1980);
}
