// Tree nodes: the packed stamp, the root's reset, the three lists, and the
// release of every node when a run fails while the nodes are being made.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "image/stream.h"
#include "platform/memory/memory_services.h"
#include "run/run_state.h"
#include "support/forwarding_services.h"
#include "support/run_capture.h"
#include "tree/scan.h"
#include "tree/tree_node.h"

namespace {

struct stamp_case {
  uint16_t date;
  uint16_t time;
  date_time expected;  // second, minute, hour, day, month, year
};

const stamp_case stamp_cases[] = {
    {0x0000, 0x0000, {0, 0, 0, 0, 0, 1980}},
    {0xFFFF, 0xFFFF, {62, 63, 31, 31, 15, 2107}},
    // 15 January 1995, 15:31:10.
    {(15 << 9) | (1 << 5) | 15, (15 << 11) | (31 << 5) | 5, {10, 31, 15, 15, 1, 1995}},
    // 31 December 2000, 23:59:58: every field different from its neighbours.
    {(20 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, {58, 59, 23, 31, 12, 2000}},
    // One bit at the bottom of each field.
    {(1 << 9) | (1 << 5) | 1, (1 << 11) | (1 << 5) | 1, {2, 1, 1, 1, 1, 1981}},
};

TEST(TreeNode, UnpackDosStamp) {
  for (const stamp_case& c : stamp_cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.date << "/" << c.time);
    date_time got;
    std::memset(&got, 0xAA, sizeof got);
    unpack_dos_stamp(got, c.date, c.time);
    EXPECT_EQ(got.second, c.expected.second);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.year, c.expected.year);
  }
}

TEST(TreeNode, FieldsKeepTheirWidthsAndLinkOrder) {
  static_assert(std::is_same_v<decltype(tree_node::flags), uint8_t>);
  static_assert(std::is_same_v<decltype(tree_node::extent), uint32_t>);
  static_assert(std::is_same_v<decltype(tree_node::size), uint32_t>);
  static_assert(std::is_same_v<decltype(tree_node::level), uint16_t>);
  static_assert(std::is_same_v<decltype(tree_node::dir_number), uint16_t>);
  static_assert(std::is_same_v<decltype(date_time::year), uint16_t>);
  static_assert(sizeof(tree_node::name) == 9 && sizeof(tree_node::ext) == 4);
  tree_node node{};
  tree_node a{}, b{}, c{};
  node.next_sibling = &a;
  node.next_dir = &b;
  node.next_alloc = &c;
  EXPECT_EQ(node.*link_fields[0], &a);
  EXPECT_EQ(node.*link_fields[1], &b);
  EXPECT_EQ(node.*link_fields[2], &c);
}

TEST(TreeNode, RootResetClearsEveryField) {
  std::memset(static_cast<void*>(&root), 0xFF, sizeof root);
  reset_root();
  EXPECT_EQ(root.next_sibling, nullptr);
  EXPECT_EQ(root.next_dir, nullptr);
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(root.first_child, nullptr);
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(root.flags, 2);
  EXPECT_EQ(root.level, 1);
  EXPECT_EQ(root.name[0], '\0');
  EXPECT_EQ(root.ext[0], '\0');
  EXPECT_EQ(root.stamp.second, 0);
  EXPECT_EQ(root.stamp.minute, 0);
  EXPECT_EQ(root.stamp.hour, 0);
  EXPECT_EQ(root.stamp.day, 0);
  EXPECT_EQ(root.stamp.month, 0);
  EXPECT_EQ(root.stamp.year, 0);
  EXPECT_EQ(root.extent, 0u);
  EXPECT_EQ(root.size, 0u);
  EXPECT_EQ(root.dir_number, 0);
}

search_record entry(const char* name, uint8_t attribute = 0) {
  search_record record;
  std::strcpy(record.name, name);
  record.attribute = attribute;
  return record;
}

TEST(TreeNode, NodesArePushedAtTheFrontAndReleasedInOneWalk) {
  reset_root();
  reset_settings();
  tree_node* a = make_node(entry("A.TXT"), root);
  tree_node* b = make_node(entry("SUB", attr_directory), root);
  tree_node* c = make_node(entry("C", attr_hidden), *b);
  // Allocation list: every node, newest first.
  EXPECT_EQ(root.next_alloc, c);
  EXPECT_EQ(c->next_alloc, b);
  EXPECT_EQ(b->next_alloc, a);
  EXPECT_EQ(a->next_alloc, nullptr);
  // Child lists: each parent's own, newest first.
  EXPECT_EQ(root.first_child, b);
  EXPECT_EQ(b->next_sibling, a);
  EXPECT_EQ(a->next_sibling, nullptr);
  EXPECT_EQ(b->first_child, c);
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(a->parent, &root);
  EXPECT_EQ(a->flags, 0);
  EXPECT_EQ(b->flags, 2);
  EXPECT_EQ(c->flags, 1);

  free_all();
  EXPECT_EQ(root.next_alloc, nullptr);
  free_all();
  EXPECT_EQ(root.next_alloc, nullptr);
}

// ---------------------------------------------------------------------------
// A fatal error while the nodes are being made

std::vector<void*> handed_out;
long refuse_at = -1;

void* recording_allocate(std::size_t size) {
  if (static_cast<long>(handed_out.size()) == refuse_at) return nullptr;
  void* block = std::malloc(size);
  handed_out.push_back(block);
  return block;
}

// The in-memory services, noting which nodes are on the allocation list
// when fatal closes the image: the last moment before they are released.
class list_at_close_services final : public forwarding_services {
 public:
  memory_file_services inner;
  std::set<void*> listed;
  int image_closes = 0;
  list_at_close_services() : forwarding_services(inner) {}

  int close_handle(dos_handle handle) override {
    ++image_closes;
    for (tree_node* node = root.next_alloc; node != nullptr; node = node->next_alloc) listed.insert(node);
    return inner.close_handle(handle);
  }
};

struct failing_scan_case {
  const char* what;
  void (*build)(memory_file_services& services);
  long refuse_at;  // the allocation to refuse, counting the output buffer as 0
  const char* message;
  std::size_t nodes;  // made before the run ended, the failing one included
};

const failing_scan_case failing_scan_cases[] = {
    {"punctuation in the third file",
     [](memory_file_services& s) {
       s.add_directory("SRC");
       s.add_file("SRC/A.TXT", "a");
       s.add_file("SRC/B.TXT", "b");
       s.add_file("SRC/C-D.TXT", "c");
       s.add_file("SRC/E.TXT", "e");
     },
     -1, "Punctuation mark in C-D.TXT", 3},
    {"punctuation in the extension, below a subdirectory",
     [](memory_file_services& s) {
       s.add_directory("SRC");
       s.add_file("SRC/A.TXT", "a");
       s.add_directory("SRC/SUB");
       s.add_file("SRC/SUB/X", "x");
       s.add_file("SRC/SUB/Y.A+B", "y");
     },
     -1, "Punctuation mark in Y.A+B", 4},
    {"directory with an extension",
     [](memory_file_services& s) {
       s.add_directory("SRC");
       s.add_file("SRC/A", "a");
       s.add_file("SRC/B", "b");
       s.add_directory("SRC/SUB.DIR");
     },
     -1, "Directory with extension SUB.DIR", 3},
    {"memory runs out at the fourth node",
     [](memory_file_services& s) {
       s.add_directory("SRC");
       for (const char* name : {"A", "B", "C", "D", "E"}) s.add_file(std::string("SRC/") + name, "z");
     },
     4, "Insufficient memory", 3},
    {"nested too deep",
     [](memory_file_services& s) {
       std::string path = "SRC";
       s.add_directory(path);
       for (int level = 2; level <= 9; ++level) s.add_directory(path += "/D" + std::to_string(level));
     },
     -1, "Directory is nested too deep", 7},
};

TEST(TreeNode, FatalErrorDuringTheScanReleasesEveryNodeMadeSoFar) {
  for (const failing_scan_case& c : failing_scan_cases) {
    SCOPED_TRACE(c.what);
    list_at_close_services services;
    c.build(services.inner);
    console_capture console;
    use_file_services(&services);
    handed_out.clear();
    refuse_at = c.refuse_at;
    memory_hook = recording_allocate;

    reset_root();
    reset_settings();
    std::strcpy(path_buffer, "SRC");
    prepare_source_path();
    out_buffer = static_cast<uint8_t*>(allocate_block(16384));
    // An open image makes fatal close it, which shows the allocation list
    // as free_all is about to find it.
    image_handle = services.create_file("IMG.ISO");

    int status = 0;
    try {
      scan_directory(root);
    } catch (const fatal_exit& exit) {
      status = exit.status;
    }
    memory_hook = nullptr;
    use_file_services(nullptr);
    std::string message = console.err();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(message, std::string(c.message) + "\n");
    ASSERT_EQ(services.image_closes, 1);
    ASSERT_FALSE(handed_out.empty());
    std::set<void*> made(handed_out.begin() + 1, handed_out.end());  // all but the buffer
    EXPECT_EQ(made.size(), c.nodes);
    EXPECT_EQ(services.listed, made);  // each of them, the failing one too
    EXPECT_EQ(root.next_alloc, nullptr);
    EXPECT_EQ(out_buffer, nullptr);
    EXPECT_EQ(image_handle, -1);
  }
}

TEST(TreeNode, WholeRunFailingInTheScanReleasesItsNodes) {
  memory_file_services services;
  failing_scan_cases[0].build(services);
  allocation_watch watch;
  run_result result = run_tool({"SRC", "LABEL", "IMG.ISO"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Punctuation mark in C-D.TXT\n");
  EXPECT_EQ(watch.allocations(), 1 + 3);  // the buffer and three nodes
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(out_buffer, nullptr);
  EXPECT_TRUE(services.written.empty());
}

TEST(TreeNode, EmptySourceLeavesTheRootsListsEmptyAndItsStampZero) {
  // A first run gives the root a stamp and children; the second one must
  // start from a root reset to zero.
  memory_file_services first;
  first.add_directory("SRC");
  first.add_file("SRC/A.TXT", "a");
  first.add_directory("SRC/SUB");
  first.add_file(std::string("SRC/") + stamp_file_name, "", 0, (15 << 9) | (1 << 5) | 15, 0);
  ASSERT_EQ(run_tool({"-q", "SRC", "LABEL", "IMG.ISO"}, &first).status, 0);
  EXPECT_EQ(root.stamp.year, 1995);

  memory_file_services second;
  second.add_directory("SRC");
  run_result result = run_tool({"-q", "SRC", "LABEL", "IMG.ISO"}, &second);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(root.first_child, nullptr);
  EXPECT_EQ(root.next_dir, nullptr);
  EXPECT_EQ(root.next_alloc, nullptr);
  EXPECT_EQ(root.stamp.year, 0);
  EXPECT_EQ(root.stamp.day, 0);
  EXPECT_EQ(root.stamp.month, 0);
  EXPECT_EQ(root.level, 1);
  EXPECT_EQ(root.flags, 2);
}

}  // namespace
