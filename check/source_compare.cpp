#include "check/source_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "check/findings.h"
#include "check/level1_rules.h"
#include "image/directory.h"
#include "platform/file_services.h"
#include "run/command_line.h"
#include "run/fatal.h"
#include "run/memory.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "tree/scan.h"
#include "tree/source_path.h"
#include "tree/tree_node.h"

namespace {

constexpr uint16_t block_size = 16384;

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

std::string date_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
  return text;
}

std::string stamp_text(const date_time& stamp) {
  if (stamp.month == 0) return "not set";
  return date_text(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second);
}

std::string record_date_text(const uint8_t date[7]) {
  if (date[1] == 0) return "not set";
  return date_text(1900u + date[0], date[1], date[2], date[3], date[4], date[5]);
}

// The date bytes torvex records for a stamp.
bool same_date(const uint8_t date[7], const date_time& stamp) {
  const uint8_t want[6] = {static_cast<uint8_t>((stamp.year - 1900) & 0xff), stamp.month, stamp.day,
                           stamp.hour, stamp.minute, stamp.second};
  return std::memcmp(date, want, sizeof want) == 0;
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
  comparer(image_source& image, const image_check& check) : image_(image), check_(check) {}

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

  void compare() {
    std::map<std::string, const image_entry*> in_image;
    std::map<std::string, uint32_t> directory_extent{{"", check_.root_extent}};
    for (const image_entry& e : check_.entries) {
      std::string key = key_of(e);
      in_image.emplace(key, &e);
      if (e.directory) directory_extent.emplace(key, e.extent);
    }
    if (!same_date(check_.root_date, root.stamp))
      date_problem(check_.root_extent, "/", check_.root_date, root.stamp);
    std::map<std::string, const tree_node*> in_source;
    walk(root, "", in_image, directory_extent, in_source);
    for (const image_entry& e : check_.entries) {
      std::string key = key_of(e);
      std::string parent = key.substr(0, key.rfind('/'));
      // Below a directory that the source lacks, its own line says it all.
      if (in_source.count(key) == 0 && (parent.empty() || in_source.count(parent) != 0))
        found_.problem(e.record_sector, shown_path(e.path), "in the image but not in the source");
    }
    compare_contents();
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
  struct file_to_compare {
    const image_entry* entry;
    const tree_node* node;
  };

  void walk(const tree_node& dir, const std::string& dir_key, const std::map<std::string, const image_entry*>& in_image,
            const std::map<std::string, uint32_t>& directory_extent, std::map<std::string, const tree_node*>& in_source) {
    for (const tree_node* child = dir.first_child; child != nullptr; child = child->next_sibling) {
      const std::string key = dir_key + "/" + node_component(*child);
      in_source.emplace(key, child);
      const bool directory = (child->flags & flag_directory) != 0;
      auto found = in_image.find(key);
      if (found == in_image.end()) {
        auto holder = directory_extent.find(dir_key);
        uint32_t sector = holder == directory_extent.end() ? 0 : holder->second;
        found_.problem(sector, shown(key), "in the source but not in the image");
        continue;
      }
      const image_entry& e = *found->second;
      const std::string where = shown_path(e.path);
      if (e.directory != directory) {
        found_.problem(e.record_sector, where,
                       directory ? "a file in the image, a directory in the source" : "a directory in the image, a file in the source");
        continue;
      }
      if (!same_date(e.date, child->stamp)) date_problem(e.record_sector, where, e.date, child->stamp);
      if (directory) {
        walk(*child, key, in_image, directory_extent, in_source);
        continue;
      }
      if ((e.flags & flag_hidden) != (child->flags & flag_hidden))
        found_.problem(e.record_sector, where,
                       (child->flags & flag_hidden) != 0 ? "hidden in the source, not in the image"
                                                         : "hidden in the image, not in the source");
      if (e.size != child->size)
        found_.problem(e.record_sector, where,
                       "size " + std::to_string(e.size) + " in the image, " + std::to_string(child->size) +
                           " in the source");
      else if (e.size > 0)
        files_.push_back({&e, child});
    }
  }

  void date_problem(uint32_t sector, const std::string& where, const uint8_t date[7], const date_time& stamp) {
    found_.problem(sector, where, "dated " + record_date_text(date) + " in the image, " + stamp_text(stamp) +
                                      " in the source");
  }

  // One more time over the image, front to back, beside each source file in turn.
  void compare_contents() {
    std::sort(files_.begin(), files_.end(),
              [](const file_to_compare& a, const file_to_compare& b) { return a.entry->extent < b.entry->extent; });
    if (files_.empty()) return;
    if (!image_.rewind()) {
      found_.problem(0, "image", "cannot be read again to compare the contents");
      return;
    }
    position_ = 0;
    image_block_.resize(block_size);
    source_block_.resize(block_size);
    for (const file_to_compare& f : files_) {
      const uint64_t start = uint64_t{f.entry->extent} * 2048;
      // Files that share sectors were reported with the structure.
      if (start < position_) continue;
      if (!skip_to(start)) {
        found_.problem(f.entry->extent, shown_path(f.entry->path), "the image ends before its data");
        return;
      }
      compare_file(f);
    }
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
    const std::string where = shown_path(f.entry->path);
    char* remembered = path_end;
    path_end = source_end_;
    build_node_path(*f.node);
    *path_end = '\0';
    dos_handle handle = open_read(path_buffer);
    path_end = remembered;
    if (handle < 0) {
      found_.problem(f.entry->extent, where, "the source file cannot be opened");
      return;
    }
    uint32_t done = 0;
    while (done < f.entry->size) {
      auto n = static_cast<uint16_t>(std::min<uint32_t>(block_size, f.entry->size - done));
      int32_t in_image = read_fully(image_, image_block_.data(), n);
      if (in_image > 0) position_ += static_cast<uint64_t>(in_image);
      if (in_image != n) {
        found_.problem(f.entry->extent, where, "the image ends inside its data");
        break;
      }
      int32_t in_source = read_handle(handle, source_block_.data(), n);
      if (in_source != n) {
        found_.problem(f.entry->extent, where, "the source file could not be read whole");
        break;
      }
      if (std::memcmp(image_block_.data(), source_block_.data(), n) != 0) {
        auto differs = std::mismatch(image_block_.begin(), image_block_.begin() + n, source_block_.begin());
        found_.problem(f.entry->extent, where,
                       "content differs from the source from byte " +
                           std::to_string(done + static_cast<uint32_t>(differs.first - image_block_.begin())));
        break;
      }
      done += n;
    }
    close_handle(handle);
  }

  image_source& image_;
  const image_check& check_;
  findings found_;
  char* source_end_ = nullptr;
  std::vector<file_to_compare> files_;
  uint64_t position_ = 0;
  std::vector<uint8_t> image_block_, source_block_;
};

}  // namespace

source_comparison compare_with_source(image_source& image, const image_check& check, const std::string& source,
                                      const std::string& image_path) {
  comparer c(image, check);
  bool scanned = c.scan(source, image_path);
  if (scanned) c.compare();
  end_run();  // the services keep nothing of this tree for a later check
  return c.result(scanned);
}
