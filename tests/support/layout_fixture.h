// Trees of nodes built by hand in memory, with their file contents in a
// memory_file_services, and the two passes of write_image driven directly.
// For tests of the layout that must not depend on the scan.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/memory/memory_services.h"
#include "run/run_state.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace layout {

constexpr const char* source_dir = "src";
constexpr const char* image_file = "image.iso";

inline date_time stamp_of(uint16_t year, uint8_t month = 1, uint8_t day = 1, uint8_t hour = 0,
                          uint8_t minute = 0, uint8_t second = 0) {
  return {second, minute, hour, day, month, year};
}

// A tree below `root` whose source directory is "src" in `services`.
// Children are linked in the order they are added, and directories join the
// directory list in the order they are made: add them in name order and in
// path-table order, the orders the scan and the driver's sort would give.
class tree {
 public:
  memory_file_services services;

  tree() {
    reset_run_state();
    std::strcpy(volume_label, "CD");
    std::strcpy(path_buffer, source_dir);
    prepare_source_path();
    services.add_directory(source_dir);
    use_file_services(&services);
    out_buffer = static_cast<uint8_t*>(allocate_block(static_cast<std::size_t>(buffer_size)));
  }
  ~tree() {
    if (image_handle >= 0) close_handle(image_handle);
    image_handle = -1;
    use_file_services(nullptr);
    free_all();  // the nodes are not on the allocation list; only out_buffer goes
    reset_run_state();
  }
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;

  tree_node& dir(tree_node& parent, const char* name, date_time stamp = stamp_of(1995)) {
    tree_node& d = link(parent, name, "", flag_directory, stamp);
    d.level = static_cast<uint16_t>(parent.level + 1);
    *dir_tail_ = &d;
    dir_tail_ = &d.next_dir;
    services.add_directory(host_path(d));
    return d;
  }

  tree_node& file(tree_node& parent, const char* name, const char* ext, const std::string& contents,
                  uint8_t flags = 0, date_time stamp = stamp_of(1995)) {
    tree_node& f = link(parent, name, ext, flags, stamp);
    f.size = static_cast<uint32_t>(contents.size());
    services.add_file(host_path(f), contents, (flags & flag_hidden) != 0 ? attr_hidden : 0);
    return f;
  }

  // The path under which the writing pass opens the node.
  static std::string host_path(const tree_node& node) {
    char* remembered = path_end;
    build_node_path(node);
    std::string path(path_buffer, path_end);
    path_end = remembered;
    if (!path.empty() && path.back() == path_separator) path.pop_back();
    return path;
  }

  std::vector<tree_node*> all_nodes() {
    std::vector<tree_node*> result;
    for (tree_node& n : nodes_) result.push_back(&n);
    return result;
  }

  // The counting pass, as the driver runs it.
  void counting_pass() {
    image_handle = -1;
    rewind_stream();
    reset_statistics();
    write_image();
  }

  // The writing pass into a fresh image; returns the bytes written.
  const std::string& writing_pass() {
    image_handle = create_file(image_file);
    rewind_stream();
    write_image();
    if (buffer_fill > 0) flush_buffer();
    close_handle(image_handle);
    image_handle = -1;
    return services.written[image_file];
  }

  // Both passes.
  const std::string& make_image() {
    counting_pass();
    return writing_pass();
  }

 private:
  tree_node& link(tree_node& parent, const char* name, const char* ext, uint8_t flags,
                  date_time stamp) {
    tree_node& n = nodes_.emplace_back();
    n.parent = &parent;
    n.flags = flags;
    std::memcpy(n.name, name, std::min(std::strlen(name), sizeof n.name - 1));
    std::memcpy(n.ext, ext, std::min(std::strlen(ext), sizeof n.ext - 1));
    n.stamp = stamp;
    tree_node**& tail = child_tails_[&parent];
    if (tail == nullptr) tail = &parent.first_child;
    *tail = &n;
    tail = &n.next_sibling;
    return n;
  }

  std::deque<tree_node> nodes_;  // stable addresses; not on the allocation list
  tree_node** dir_tail_ = &root.next_dir;
  std::map<const tree_node*, tree_node**> child_tails_;
};

// Reading an image back.

inline uint8_t byte_at(const std::string& image, std::size_t offset) {
  return static_cast<uint8_t>(image.at(offset));
}

inline uint32_t le32_at(const std::string& image, std::size_t offset) {
  return static_cast<uint32_t>(byte_at(image, offset)) |
         static_cast<uint32_t>(byte_at(image, offset + 1)) << 8 |
         static_cast<uint32_t>(byte_at(image, offset + 2)) << 16 |
         static_cast<uint32_t>(byte_at(image, offset + 3)) << 24;
}

inline uint32_t be32_at(const std::string& image, std::size_t offset) {
  return static_cast<uint32_t>(byte_at(image, offset)) << 24 |
         static_cast<uint32_t>(byte_at(image, offset + 1)) << 16 |
         static_cast<uint32_t>(byte_at(image, offset + 2)) << 8 |
         static_cast<uint32_t>(byte_at(image, offset + 3));
}

inline uint16_t le16_at(const std::string& image, std::size_t offset) {
  return static_cast<uint16_t>(byte_at(image, offset) | byte_at(image, offset + 1) << 8);
}

inline uint16_t be16_at(const std::string& image, std::size_t offset) {
  return static_cast<uint16_t>(byte_at(image, offset) << 8 | byte_at(image, offset + 1));
}

// A 32-bit both-byte-order field whose two halves must agree.
inline uint32_t both32_at(const std::string& image, std::size_t offset) {
  uint32_t little = le32_at(image, offset);
  EXPECT_EQ(little, be32_at(image, offset + 4)) << "both-byte field at " << offset;
  return little;
}

inline uint16_t both16_at(const std::string& image, std::size_t offset) {
  uint16_t little = le16_at(image, offset);
  EXPECT_EQ(little, be16_at(image, offset + 2)) << "both-byte field at " << offset;
  return little;
}

inline bool all_zero(const std::string& image, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (image.at(i) != '\0') return false;
  return true;
}

struct dir_record {
  std::size_t offset;  // in the image
  uint8_t length;
  uint32_t extent;
  uint32_t size;
  uint8_t date[7];
  uint8_t flags;
  std::string id;
};

// The records of the extent that begins at `sector` and is `size` bytes
// long; a zero length byte ends the records of a sector.
inline std::vector<dir_record> read_records(const std::string& image, uint32_t sector, uint32_t size) {
  std::vector<dir_record> records;
  std::size_t start = static_cast<std::size_t>(sector) * sector_size;
  for (std::size_t s = start; s < start + size; s += sector_size) {
    std::size_t at = s;
    while (at < s + sector_size && byte_at(image, at) != 0) {
      dir_record r{};
      r.offset = at;
      r.length = byte_at(image, at);
      r.extent = both32_at(image, at + 2);
      r.size = both32_at(image, at + 10);
      for (std::size_t i = 0; i < 7; ++i) r.date[i] = byte_at(image, at + 18 + i);
      r.flags = byte_at(image, at + 25);
      r.id = image.substr(at + 33, byte_at(image, at + 32));
      records.push_back(r);
      at += r.length;
    }
  }
  return records;
}

}  // namespace layout
