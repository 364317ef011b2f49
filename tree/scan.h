// The scan of the source directory tree into tree nodes.
#pragma once

#include "platform/file_services.h"
#include "tree/tree_node.h"

// A file of this name, in any letter case, gives its date and time to the
// directory that holds it and is itself left out of the volume.
inline constexpr char stamp_file_name[] = "~Y$'KOR$.3K&";

// The deepest level a directory may have; the source directory has 1.
inline constexpr uint16_t deepest_level = 8;

// Scans the directory whose full path stands in path_buffer up to path_end:
// its files, then its subdirectories, each scanned in turn; then sorts its
// child list by name.
void scan_directory(tree_node& directory);

// A new node for the entry, on the allocation list and at the front of the
// parent's child list.
tree_node* make_node(const search_record& entry, tree_node& parent);

// The character upper-cased (a to z only); the entry is refused unless it
// is a letter, a digit or the underscore, or -m is in force and it is
// neither ';' nor a control byte.
unsigned char check_name_char(unsigned char c, const char* entry_name);
