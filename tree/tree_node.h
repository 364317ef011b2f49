// The in-memory record of one file or directory, and the three lists that
// run through the records.
#pragma once

#include <cstdint>

// A recording date and time unpacked from the DOS packed form.
struct date_time {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t day;
  uint8_t month;
  uint16_t year;
};

struct tree_node {
  tree_node* next_sibling;  // link 0: the parent's child list
  tree_node* next_dir;      // link 1: the directory list; in root, its head
  tree_node* next_alloc;    // link 2: the allocation list; in root, its head
  tree_node* first_child;
  tree_node* parent;
  uint8_t flags;  // ISO 9660 file flags: 2 directory, 1 hidden file, 0 other file
  char name[9];
  char ext[4];
  date_time stamp;
  uint32_t extent;
  uint32_t size;
  uint16_t level;  // root 1, at most 8
  uint16_t dir_number;
  // The name exactly as the directory search yielded it, so that the writing
  // pass reopens the same file on a host whose names are case-sensitive.
  char found_name[13];
};

constexpr uint8_t flag_hidden = 1;
constexpr uint8_t flag_directory = 2;

// The link fields by the index that the list sort is given.
inline tree_node* tree_node::*const link_fields[3] = {
    &tree_node::next_sibling, &tree_node::next_dir, &tree_node::next_alloc};

// The source directory. Never allocated, never on a list.
extern tree_node root;

// Every field zero, then level 1 and flags 2.
void reset_root();

// Releases every node of the allocation list. Safe to call any number of
// times.
void free_nodes();

void unpack_dos_stamp(date_time& stamp, uint16_t date, uint16_t time);
