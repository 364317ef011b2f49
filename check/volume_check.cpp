#include "check/volume_check.h"

#include <algorithm>
#include <utility>

#include "check/volume_checker.h"

namespace volume_checking {

// The system area and the descriptor set first; the primary descriptor asks
// for the path tables and the root, and each directory for its
// subdirectories, all read in the passes over the image. Then what needs the
// whole hierarchy: the volume's length, the path tables against it, and the
// extents against each other.
image_check volume_checker::run() {
  passes_.want(0, offset_of(system_area_sectors),
               [this](const std::string& b, outcome how) { check_system_area(b, how); });
  want_descriptor(system_area_sectors);
  if (!passes_.run()) {
    found_.problem(0, "image", "cannot be read");
    return finish(false);
  }
  result_.image_length = passes_.image_length();
  if (!pvd_read_) return finish(false);
  if (result_.unchecked.empty()) result_.unchecked = passes_.limit();
  check_length();
  check_path_tables();
  check_overlaps();  // may read the image once more, to name the files it reports
  return finish(true);
}

image_check volume_checker::finish(bool readable) {
  result_.readable = readable;
  result_.problems = found_.problems();
  result_.problem_count = found_.problem_count();
  result_.notes = found_.notes();
  return std::move(result_);
}

std::string volume_checker::dir_where(const found_dir& d) const {
  return d.path.empty() ? "/" : shown_path(d.path);
}

uint16_t volume_checker::both16(const std::string& b, std::size_t at, uint32_t sector, const std::string& where,
                                const char* field) {
  return static_cast<uint16_t>(both_halves(le16(b, at), be16(b, at + 2), sector, where, field));
}

uint32_t volume_checker::both32(const std::string& b, std::size_t at, uint32_t sector, const std::string& where,
                                const char* field) {
  return both_halves(le32(b, at), be32(b, at + 4), sector, where, field);
}

// A both-byte field's little-endian half, which is the one taken.
uint32_t volume_checker::both_halves(uint32_t little, uint32_t big, uint32_t sector, const std::string& where,
                                     const char* field) {
  if (little != big)
    found_.problem(sector, where, std::string(field) + ": both-byte halves disagree (" + std::to_string(little) +
                                      " and " + std::to_string(big) + ")");
  return little;
}

void volume_checker::report(uint32_t sector, const std::string& where, const rule_finding& f) {
  if (f.note)
    found_.note(sector, where, f.text);
  else
    found_.problem(sector, where, f.text);
}

int compare_bytes(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace volume_checking

std::string shown_path(const std::string& iso_path) {
  std::string text;
  std::size_t from = 0;
  while (from <= iso_path.size()) {
    std::size_t slash = iso_path.find('/', from);
    if (slash == std::string::npos) slash = iso_path.size();
    text += '/';
    text += without_version(iso_path.substr(from, slash - from));
    from = slash + 1;
  }
  return text;
}

image_check check_image(image_source& source, const directory_receiver& take, bool punctuation) {
  volume_checking::volume_checker c(source);
  c.hand_directories_to(take);
  if (punctuation) c.accept_punctuation_marks();
  return c.run();
}
