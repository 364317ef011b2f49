#include "tree/sort.h"

namespace {

// One of the four work lists; its count, not a null link, tells its end.
struct work_list {
  tree_node* first;
  tree_node* last;
  uint32_t count;
};

int16_t compare_text(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  while (*p != 0 && *p == *q) {
    ++p;
    ++q;
  }
  return static_cast<int16_t>(*p - *q);
}

}  // namespace

tree_node* sort_list(tree_node* head, int link, compare_function compare) {
  tree_node* tree_node::*const next = link_fields[link];
  work_list lists[4] = {};

  // Deal the nodes to lists 0 and 1 in turn, each pushed at the front.
  unsigned which = 0;
  for (tree_node* node = head; node != nullptr;) {
    tree_node* successor = node->*next;
    work_list& list = lists[which];
    node->*next = list.first;
    list.first = node;
    ++list.count;
    which ^= 1;
    node = successor;
  }

  // Merge runs of `run` nodes from lists base and base + 1, dealing the merged
  // runs alternately to the other pair, until one list holds everything.
  unsigned base = 0;
  uint32_t run = 1;
  while (lists[base + 1].count != 0) {
    unsigned target = base ^ 2;
    lists[target].count = 0;
    lists[target + 1].count = 0;
    work_list& a = lists[base];
    work_list& b = lists[base + 1];
    while (a.count != 0) {
      work_list& out = lists[target];
      uint32_t budget_a = run;
      uint32_t budget_b = run;
      for (;;) {
        bool a_open = budget_a != 0 && a.count != 0;
        bool b_open = budget_b != 0 && b.count != 0;
        bool take_a;
        if (a_open && b_open)
          take_a = compare(*a.first, *b.first) <= 0;
        else if (a_open || b_open)
          take_a = a_open;
        else
          break;
        work_list& from = take_a ? a : b;
        --(take_a ? budget_a : budget_b);
        tree_node* node = from.first;
        from.first = node->*next;
        --from.count;
        if (out.count == 0)
          out.first = node;
        else
          out.last->*next = node;
        out.last = node;
        ++out.count;
      }
      target ^= 1;
    }
    base ^= 2;
    run *= 2;
  }

  work_list& sorted = lists[base];
  if (sorted.count > 1) sorted.last->*next = nullptr;  // still points into a former work list
  return sorted.count != 0 ? sorted.first : nullptr;
}

int16_t compare_names(const tree_node& a, const tree_node& b) {
  int16_t result = compare_text(a.name, b.name);
  return result != 0 ? result : compare_text(a.ext, b.ext);
}

int16_t compare_path_order(const tree_node& a, const tree_node& b) {
  if (&a == &b) return 0;
  auto depth = static_cast<int16_t>(a.level - b.level);
  if (depth != 0) return depth;
  int16_t parents = compare_path_order(*a.parent, *b.parent);
  return parents != 0 ? parents : compare_names(a, b);
}
