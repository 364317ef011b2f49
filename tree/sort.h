// The linked-list merge sort and the two ISO 9660 orders.
#pragma once

#include <cstdint>

#include "tree/tree_node.h"

// 0 or negative puts a first.
using compare_function = int16_t (*)(const tree_node& a, const tree_node& b);

// Sorts the list that begins at head and runs through link field `link`
// (0 next_sibling, 1 next_dir); returns the new head. In place: only that
// link field is rewritten and nothing is allocated.
tree_node* sort_list(tree_node* head, int link, compare_function compare);

// Name, then extension, each as unsigned bytes.
int16_t compare_names(const tree_node& a, const tree_node& b);

// Level, then the order of the parents, then the name: path-table order.
int16_t compare_path_order(const tree_node& a, const tree_node& b);
