#include "check/source_compare.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "check/findings.h"
#include "check/level1_rules.h"
#include "image/directory.h"
#include "platform/file_services.h"
#include "run/command_line.h"
#include "run/run_state.h"
#include "tree/scan.h"
#include "tree/tree_node.h"

namespace {

// A directory or file by the name the tree and the image share: NAME.EXT,
// with neither version nor lone full stop.
std::string image_component(const std::string& identifier, bool directory) {
  if (directory) return identifier;
  std::string base = without_version(identifier);
  if (!base.empty() && base.back() == '.') base.pop_back();
  return base;
}

std::string node_component(const tree_node& node) {
  std::string name = node.name;
  if ((node.flags & flag_directory) == 0 && node.ext[0] != '\0') name += std::string(".") + node.ext;
  return name;
}

// The path of a source node as the image names it: "/DOCS/README.TXT".
std::string node_path(const tree_node& node) {
  if (&node == &root) return "";
  return node_path(*node.parent) + "/" + node_component(node);
}

std::string key_of(const image_entry& entry) {
  std::string key;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = entry.path.find('/', from);
    bool last = slash == std::string::npos;
    std::string part = entry.path.substr(from, last ? std::string::npos : slash - from);
    key += '/';
    key += image_component(part, !last || entry.directory);
    if (last) return key;
    from = slash + 1;
  }
}

// Whether the record carries the date bytes torvex writes for the stamp.
bool same_date(const uint8_t date[7], const date_time& stamp) {
  const std::array<uint8_t, 7> written = recording_date(stamp);
  return std::memcmp(date, written.data(), written.size()) == 0;
}

int32_t read_fully(image_source& source, uint8_t* buffer, uint16_t count) {
  int32_t total = 0;
  while (total < count) {
    int32_t got = source.read(buffer + total, static_cast<uint16_t>(count - total));
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

class comparer {
 public:
  explicit comparer(image_source& image) : image_(image) {}

  bool scan(const std::string& source, const std::string& image_path) {
    reset_run_state();
    verbosity = 0;
    accept_punctuation = 1;  // the image's names are checked on their own
    try {
      copy_argument(path_buffer, source_path_limit + 1, source.c_str(), "Source directory name");
      copy_argument(image_name, sizeof image_name, image_path.c_str(), "Image file name");
      prepare_source_path();
      source_end_ = path_end;
      begin_run(image_name);
      scan_directory(root);
    } catch (const fatal_exit&) {
      return false;  // the scan's own message has been printed
    }
    return true;
  }

  // One directory of the image beside the source directory of the same
  // path; below a directory that the source lacks, its own line says it all.
  void compare_directory(const image_entry& directory, const std::vector<image_entry>& records) {
    const tree_node* dir = &root;
    if (!directory.path.empty()) {
      auto found = source_directories_.find(key_of(directory));
      if (found == source_directories_.end()) return;
      dir = found->second;
      source_directories_.erase(found);  // each is compared once
    } else if (!same_date(directory.date, root.stamp)) {
      date_problem(directory.extent, "/", directory.date, root.stamp);
    }
    std::map<std::string, const tree_node*> in_source;
    for (const tree_node* child = dir->first_child; child != nullptr; child = child->next_sibling)
      in_source.emplace(node_component(*child), child);
    for (const image_entry& e : records) {
      const std::string key = key_of(e);
      auto found = in_source.find(key.substr(key.rfind('/') + 1));
      if (found == in_source.end()) {
        found_.problem(e.record_sector, shown_path(e.path), "in the image but not in the source");
        continue;
      }
      compare_entry(e, *found->second, key);
      in_source.erase(found);
    }
    const std::string dir_key = directory.path.empty() ? "" : key_of(directory);
    for (const auto& [name, child] : in_source)
      found_.problem(directory.extent, dir_key + "/" + name, "in the source but not in the image");
  }

  // One more time over the image, front to back, beside each source file in turn.
  void compare_contents() {
    std::sort(files_.begin(), files_.end(),
              [](const file_to_compare& a, const file_to_compare& b) { return a.extent < b.extent; });
    if (files_.empty()) return;
    if (!image_.rewind()) {
      found_.problem(0, "image", "cannot be read again to compare the contents");
      return;
    }
    position_ = 0;
    image_block_.resize(block_size);
    source_block_.resize(block_size);
    for (const file_to_compare& f : files_) {
      const uint64_t start = uint64_t{f.extent} * 2048;
      // Files that share sectors were reported with the structure.
      if (start < position_) continue;
      if (!skip_to(start)) {
        found_.problem(f.extent, node_path(*f.node), "the image ends before its data");
        return;
      }
      compare_file(f);
    }
  }

  source_comparison result(bool readable) {
    source_comparison r;
    r.readable = readable;
    r.problems = found_.problems();
    r.problem_count = found_.problem_count();
    free_all();
    return r;
  }

 private:
  // What the last time over the image needs of a file: all that is kept of it.
  struct file_to_compare {
    uint32_t extent;
    uint32_t size;
    const tree_node* node;
  };

  void compare_entry(const image_entry& e, const tree_node& node, const std::string& key) {
    const std::string where = shown_path(e.path);
    const bool directory = (node.flags & flag_directory) != 0;
    if (e.directory != directory) {
      found_.problem(e.record_sector, where,
                     directory ? "a file in the image, a directory in the source" : "a directory in the image, a file in the source");
      return;
    }
    if (!same_date(e.date, node.stamp)) date_problem(e.record_sector, where, e.date, node.stamp);
    if (directory) {
      source_directories_.emplace(key, &node);
      return;
    }
    if ((e.flags & flag_hidden) != (node.flags & flag_hidden))
      found_.problem(e.record_sector, where,
                     (node.flags & flag_hidden) != 0 ? "hidden in the source, not in the image"
                                                     : "hidden in the image, not in the source");
    if (e.size != node.size)
      found_.problem(e.record_sector, where,
                     "size " + std::to_string(e.size) + " in the image, " + std::to_string(node.size) + " in the source");
    else if (e.size > 0)
      files_.push_back({e.extent, e.size, &node});
  }

  void date_problem(uint32_t sector, const std::string& where, const uint8_t date[7], const date_time& stamp) {
    found_.problem(sector, where, "dated " + record_date_text(date) + " in the image, " +
                                      record_date_text(recording_date(stamp).data()) + " in the source");
  }

  bool skip_to(uint64_t offset) {
    while (position_ < offset) {
      auto n = static_cast<uint16_t>(std::min<uint64_t>(block_size, offset - position_));
      int32_t got = read_fully(image_, image_block_.data(), n);
      if (got <= 0) return false;
      position_ += static_cast<uint64_t>(got);
    }
    return true;
  }

  void compare_file(const file_to_compare& f) {
    const std::string where = node_path(*f.node);
    char* remembered = path_end;
    path_end = source_end_;
    build_node_path(*f.node);
    *path_end = '\0';
    dos_handle handle = open_read(path_buffer);
    path_end = remembered;
    if (handle < 0) {
      found_.problem(f.extent, where, "the source file cannot be opened");
      return;
    }
    uint32_t done = 0;
    while (done < f.size) {
      auto n = static_cast<uint16_t>(std::min<uint32_t>(block_size, f.size - done));
      int32_t in_image = read_fully(image_, image_block_.data(), n);
      if (in_image > 0) position_ += static_cast<uint64_t>(in_image);
      if (in_image != n) {
        found_.problem(f.extent, where, "the image ends inside its data");
        break;
      }
      int32_t in_source = read_handle(handle, source_block_.data(), n);
      if (in_source != n) {
        found_.problem(f.extent, where, "the source file could not be read whole");
        break;
      }
      if (std::memcmp(image_block_.data(), source_block_.data(), n) != 0) {
        auto differs = std::mismatch(image_block_.begin(), image_block_.begin() + n, source_block_.begin());
        found_.problem(f.extent, where,
                       "content differs from the source from byte " +
                           std::to_string(done + static_cast<uint32_t>(differs.first - image_block_.begin())));
        break;
      }
      done += n;
    }
    close_handle(handle);
  }

  image_source& image_;
  findings found_;
  char* source_end_ = nullptr;
  // The source directories whose records the image is still to show, by key.
  std::map<std::string, const tree_node*> source_directories_;
  std::vector<file_to_compare> files_;
  uint64_t position_ = 0;
  std::vector<uint8_t> image_block_, source_block_;
};

}  // namespace

image_check check_with_source(image_source& image, const std::string& source, const std::string& image_path,
                              source_comparison& compared, bool punctuation) {
  comparer c(image);
  const bool scanned = c.scan(source, image_path);
  image_check check = scanned ? check_image(image,
                                            [&c](const image_entry& directory, const std::vector<image_entry>& records) {
                                              c.compare_directory(directory, records);
                                            }, punctuation)
                              : check_image(image, nullptr, punctuation);
  if (scanned && check.readable) c.compare_contents();
  end_run();  // the services keep nothing of this tree for a later check
  compared = c.result(scanned);
  return check;
}
