// The scan of the source directory tree into tree nodes.
#pragma once

#include "base/dos_name.h"
#include "platform/file_services.h"
#include "tree/tree_node.h"

// A file of this name, in any letter case, gives its date and time to the
// directory that holds it and is itself left out of the volume.
inline constexpr char stamp_file_name[] = "~Y$'KOR$.3K&";

// Scans the directory whose full path stands in path_buffer up to path_end:
// its files, then its subdirectories, each scanned in turn; then sorts its
// child list by name.
void scan_directory(tree_node& directory);

// A new node for the entry, on the allocation list and at the front of the
// parent's child list.
tree_node* make_node(const search_record& entry, tree_node& parent);

// Whether the directory search takes the entry it found as a subdirectory
// to scan: a directory whose name does not begin with '.', which leaves out
// the '.' and '..' entries.
bool scan_enters(uint8_t attribute, const char* name);

// Whether the scan takes an entry of this name, which the host gives in 8.3
// form, as it stands: every byte as check_name_char takes it, under -m
// (punctuation) or not, and no extension on a directory.
bool scan_takes_name(const char* name, bool directory, bool punctuation);

// The character upper-cased (a to z only); the entry is refused unless it
// is a letter, a digit or the underscore, or -m is in force and it is
// neither ';' nor a control byte.
unsigned char check_name_char(unsigned char c, const char* entry_name);
