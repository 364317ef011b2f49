// The linked-list merge sort and the two ISO 9660 orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "tree/sort.h"
#include "tree/tree_node.h"

namespace {

// Sorts lists of tree_node with sort_list and checks the links it leaves against orders worked out
// by other means. A typical test makes nodes, joins them with chain through one link field, hands
// the head to sort_list and reads the result back with walk. The comparison functions that count
// share this counter, so a test that measures sets it to zero before its sort. The last test runs
// the whole tool and reads the order from the image's path table.
long comparisons = 0;

int16_t counted_names(const tree_node& a, const tree_node& b) {
  ++comparisons;
  return compare_names(a, b);
}

int16_t always_equal(const tree_node&, const tree_node&) {
  ++comparisons;
  return 0;
}

// Orders by the number kept in `size`.
int16_t by_size(const tree_node& a, const tree_node& b) {
  ++comparisons;
  // Compared, not subtracted: a difference of 40000 would become -25536 in int16_t and reverse the
  // order.
  return static_cast<int16_t>(a.size < b.size ? -1 : a.size > b.size ? 1 : 0);
}

tree_node named(const char* name, const char* ext = "") {
  tree_node n{};
  // The copy takes no terminator; the zeroed node supplies it, so the text must be shorter than
  // its field.
  std::memcpy(n.name, name, std::strlen(name));
  std::memcpy(n.ext, ext, std::strlen(ext));
  return n;
}

// Links the nodes in the given order through link field `link`.
tree_node* chain(const std::vector<tree_node*>& order, int link) {
  tree_node* tree_node::*next = link_fields[link];
  // The last node gets nullptr even if an earlier chain left a link there, so that a walk ends.
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i]->*next = i + 1 < order.size() ? order[i + 1] : nullptr;
  return order.empty() ? nullptr : order.front();
}

// Stops after limit + 1 nodes, 100001 by default, so a list that wrongly loops back gives a failed
// comparison instead of a hang.
std::vector<tree_node*> walk(tree_node* head, int link, std::size_t limit = 100000) {
  std::vector<tree_node*> order;
  for (tree_node* n = head; n != nullptr && order.size() <= limit; n = n->*link_fields[link])
    order.push_back(n);
  return order;
}

// Counts how often 1 must be doubled to reach n: 5 gives 3 (2, 4, 8), 8 also gives 3, and 0 or 1
// give 0.
uint32_t ceil_log2(std::size_t n) {
  uint32_t phases = 0;
  while ((std::size_t{1} << phases) < n) ++phases;
  return phases;
}

}  // namespace

TEST(sort_list, empty_list_and_single_node_make_no_comparison) {
  comparisons = 0;
  EXPECT_EQ(sort_list(nullptr, 0, counted_names), nullptr);
  tree_node only = named("ONLY");
  EXPECT_EQ(sort_list(&only, 1, counted_names), &only);
  EXPECT_EQ(only.next_dir, nullptr);
  EXPECT_EQ(comparisons, 0);
}

TEST(sort_list, two_nodes_in_reverse_come_back_in_order) {
  tree_node a = named("A"), b = named("B");
  for (int link : {0, 1}) {
    tree_node* head = sort_list(chain({&b, &a}, link), link, compare_names);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(a.*link_fields[link], &b);
    // b was the head and pointed at a; unless its link is cleared, the list would run a, b, a
    // without end.
    EXPECT_EQ(b.*link_fields[link], nullptr);
  }
}

TEST(sort_list, only_the_chosen_link_field_is_rewritten) {
  std::deque<tree_node> nodes;
  const char* names[] = {"E", "B", "D", "A", "C", "F", "G"};
  std::vector<tree_node*> order;
  for (const char* n : names) order.push_back(&nodes.emplace_back(named(n)));
  for (int link : {0, 1}) {
    SCOPED_TRACE(link);
    int other = 1 - link;
    chain(order, link);
    std::vector<tree_node*> reversed(order.rbegin(), order.rend());
    // The other field holds the same nodes in reverse, a complete list that the sort must leave
    // intact.
    chain(reversed, other);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A ring three places ahead (node 5 points at node 1) gives each node its own non-null
      // pointer, so that a stray write shows.
      nodes[i].next_alloc = &nodes[(i + 3) % nodes.size()];
      nodes[i].size = static_cast<uint32_t>(i * 11);
    }
    std::deque<tree_node> before = nodes;
    tree_node* head = sort_list(order.front(), link, compare_names);
    std::string sorted;
    for (tree_node* n : walk(head, link)) sorted += n->name;
    EXPECT_EQ(sorted, "ABCDEFG");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      tree_node expected = before[i];
      // Takes over the one field that may change; the memcmp then demands that the other bytes are
      // as they were.
      expected.*link_fields[link] = nodes[i].*link_fields[link];
      EXPECT_EQ(std::memcmp(&expected, &nodes[i], sizeof(tree_node)), 0) << nodes[i].name;
    }
    EXPECT_EQ(walk(reversed.front(), other), reversed);
  }
}

TEST(sort_list, always_equal_comparison_gives_the_merge_order) {
  struct tie_case {
    std::vector<int> in;
    std::vector<int> out;
  };
  // Equal nodes do not keep their input order: 1, 2, 3, 4 comes back as 3, 4, 1, 2. A change to
  // the merge that still sorts correctly can fail here.
  const tie_case cases[] = {{{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {3, 4, 1, 2}}};
  for (const tie_case& c : cases) {
    std::deque<tree_node> nodes;
    std::vector<tree_node*> order;
    for (int v : c.in) {
      tree_node& n = nodes.emplace_back();
      n.size = static_cast<uint32_t>(v);
      order.push_back(&n);
    }
    std::vector<int> got;
    for (tree_node* n : walk(sort_list(chain(order, 0), 0, always_equal), 0))
      got.push_back(static_cast<int>(n->size));
    EXPECT_EQ(got, c.out);
  }
}

TEST(compare_names, name_first_then_extension_as_unsigned_bytes) {
  struct order_case {
    tree_node first;
    tree_node second;
  };
  // In each pair the first must sort lower. READ.ME precedes README because the name decides
  // before the extension is looked at, and Z (0x5A) precedes 0x80, which as a signed char would be
  // negative and come first.
  const order_case cases[] = {
      {named("READ", "ME"), named("README")},
      {named("README"), named("README", "TXT")},
      {named("A", "B"), named("A-A", "B")},  // the name A is a prefix of A-A
      {named("A", "ZZZ"), named("AA", "")},
      {named("Z"), named("\x80")},
      {named("~~~"), named("\xE9")},
      {named("ABC", "~"), named("ABC", "\xFF")},
      {named("A1"), named("A9")},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(std::string(c.first.name) + "." + c.first.ext + " < " + c.second.name + "." + c.second.ext);
    EXPECT_LT(compare_names(c.first, c.second), 0);
    EXPECT_GT(compare_names(c.second, c.first), 0);
    EXPECT_EQ(compare_names(c.first, c.first), 0);
  }
}

TEST(sort_list, child_list_in_name_order) {
  tree_node txt = named("README", "TXT"), none = named("README"), me = named("READ", "ME");
  tree_node* head = sort_list(chain({&txt, &none, &me}, 0), 0, compare_names);
  EXPECT_EQ(walk(head, 0), (std::vector<tree_node*>{&me, &none, &txt}));
}

// Directories linked as a tree: parent and level set, named as given.
struct directory_tree {
  // Children point at their parents in here, so the container must not move its elements when add
  // appends, as a vector could.
  std::deque<tree_node> nodes;
  tree_node top{};
  directory_tree() { top.level = 1; }
  tree_node& add(tree_node& parent, const std::string& name) {
    tree_node& d = nodes.emplace_back(named(name.c_str()));
    d.parent = &parent;
    d.level = static_cast<uint16_t>(parent.level + 1);
    d.flags = flag_directory;
    return d;
  }
};

TEST(compare_path_order, level_then_parents_then_name) {
  directory_tree t;
  tree_node& beta = t.add(t.top, "BETA");
  tree_node& alpha = t.add(t.top, "ALPHA");
  tree_node& zulu = t.add(alpha, "ZULU");
  tree_node& core = t.add(beta, "CORE");
  tree_node* head = sort_list(chain({&core, &beta, &zulu, &alpha}, 1), 1, compare_path_order);
  // ALPHA and BETA share level 2 and go by name. On level 3 ZULU precedes CORE, because its parent
  // ALPHA precedes BETA.
  EXPECT_EQ(walk(head, 1), (std::vector<tree_node*>{&alpha, &beta, &zulu, &core}));
  EXPECT_EQ(compare_path_order(zulu, zulu), 0);
  EXPECT_LT(compare_path_order(beta, zulu), 0) << "shallower first, whatever the names";
}

// Path-table order built level by level: each level's directories in the
// order of their parents, one parent's in name order.
TEST(compare_path_order, random_trees_sort_into_level_by_level_order) {
  std::mt19937 random(2024);
  for (int round = 0; round < 40; ++round) {
    directory_tree t;
    std::vector<std::vector<tree_node*>> children(1);  // by index into `all`
    std::vector<tree_node*> all = {&t.top};
    int count = 1 + static_cast<int>(random() % 300);
    for (int i = 0; i < count; ++i) {
      std::size_t p = random() % all.size();
      // Directories stay within level 8, so a round may add fewer than count. The first pass has
      // only the root to choose, so at least one is added.
      if (all[p]->level == 8) continue;
      std::string name;
      // Redraws until no sibling has the name. One to four letters from A to D give 4 + 16 + 64 +
      // 256 = 340 names, more than the 299 siblings there can be, so a free one is left.
      do {
        name = std::string(1, static_cast<char>('A' + random() % 4));
        for (unsigned k = random() % 4; k > 0; --k) name += static_cast<char>('A' + random() % 4);
      } while (std::any_of(children[p].begin(), children[p].end(),
                           [&](tree_node* c) { return name == c->name; }));
      tree_node& d = t.add(*all[p], name);
      children[p].push_back(&d);
      all.push_back(&d);
      // Grows together with all, since the same index serves both.
      children.emplace_back();
    }
    std::vector<tree_node*> expected;
    std::vector<std::size_t> level = {0};
    while (!level.empty()) {
      std::vector<std::size_t> next;
      for (std::size_t p : level) {
        std::vector<std::size_t> kids;
        for (tree_node* c : children[p])
          kids.push_back(static_cast<std::size_t>(std::find(all.begin(), all.end(), c) - all.begin()));
        std::sort(kids.begin(), kids.end(), [&](std::size_t a, std::size_t b) {
          return std::strcmp(all[a]->name, all[b]->name) < 0;
        });
        for (std::size_t k : kids) expected.push_back(all[k]);
        // Appending in parent order carries this level's order to the next, without using
        // compare_path_order.
        next.insert(next.end(), kids.begin(), kids.end());
      }
      level = next;
    }
    std::vector<tree_node*> input(all.begin() + 1, all.end());
    std::shuffle(input.begin(), input.end(), random);
    EXPECT_EQ(walk(sort_list(chain(input, 1), 1, compare_path_order), 1), expected) << "round " << round;
  }
}

// Distinct keys: the order of std::stable_sort, within n * ceil(log2 n)
// comparisons; equal keys: still sorted and a permutation.
TEST(sort_list, random_lists_against_std_sort) {
  std::mt19937 random(7);
  std::vector<std::size_t> sizes = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257,
                                    1000, 1023, 1024, 1025, 2047, 2048, 2049, 3000, 4097};
  for (int i = 0; i < 30; ++i) sizes.push_back(2 + random() % 3000);
  for (std::size_t n : sizes) {
    for (bool distinct : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (distinct ? " distinct" : " with ties"));
      std::vector<tree_node> nodes(n);
      std::vector<uint32_t> keys(n);
      for (std::size_t i = 0; i < n; ++i) keys[i] = distinct ? static_cast<uint32_t>(i) : random() % 8;
      if (distinct) std::shuffle(keys.begin(), keys.end(), random);
      std::vector<tree_node*> input;
      for (std::size_t i = 0; i < n; ++i) {
        nodes[i].size = keys[i];
        input.push_back(&nodes[i]);
      }
      std::vector<tree_node*> expected = input;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const tree_node* a, const tree_node* b) { return a->size < b->size; });
      comparisons = 0;
      std::vector<tree_node*> got = walk(sort_list(chain(input, 0), 0, by_size), 0);
      // For n = 5 the limit is 5 * 3 = 15, for n = 1025 it is 1025 * 11 = 11275.
      EXPECT_LE(comparisons, static_cast<long>(n * ceil_log2(n)));
      ASSERT_EQ(got.size(), n);
      if (distinct) {
        EXPECT_EQ(got, expected);
      } else {
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](const tree_node* a, const tree_node* b) { return a->size < b->size; }));
        // Together with the size check above, n different addresses mean that no node was lost or
        // linked twice.
        EXPECT_EQ(std::set<tree_node*>(got.begin(), got.end()).size(), n);
      }
    }
  }
}

// The driver puts the directory list into path-table order before the
// layout numbers the directories, whatever order the scan made it in.
TEST(sort_list, run_numbers_directories_in_path_table_order) {
  memory_file_services services;
  services.add_directory("src");
  services.add_directory("src/BETA");
  services.add_directory("src/BETA/CORE");
  services.add_directory("src/ALPHA");
  services.add_directory("src/ALPHA/ZULU");
  run_result r = run_tool({"-q", "src", "label", "out.iso"}, &services);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& image = services.written["out.iso"];
  ASSERT_GE(image.size(), 19u * 2048);
  // The type L table at sector 18: (identifier, parent number) in order.
  std::vector<std::pair<std::string, int>> records;
  std::size_t at = 18 * 2048;
  for (int i = 0; i < 5; ++i) {
    auto n = static_cast<uint8_t>(image[at]);
    int parent = static_cast<uint8_t>(image[at + 6]) | static_cast<uint8_t>(image[at + 7]) << 8;
    records.emplace_back(image.substr(at + 8, n), parent);
    // An odd identifier is followed by a pad byte: the root takes 8 + 1 + 1 = 10 bytes, ALPHA 8 +
    // 5 + 1 = 14, BETA 8 + 4 = 12.
    at += 8 + n + (n % 2);
  }
  // Parent numbers count from 1 in table order, so ZULU's 2 is ALPHA and CORE's 3 is BETA; the
  // root, whose identifier is one zero byte, is its own parent.
  EXPECT_EQ(records, (std::vector<std::pair<std::string, int>>{
                         {std::string(1, '\0'), 1}, {"ALPHA", 1}, {"BETA", 1}, {"ZULU", 2}, {"CORE", 3}}));
}
