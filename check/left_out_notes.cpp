/*
 * Sorts entries that the scan left out into kinds and prints one note for each kind that was met.
 * note_left_out files a path under the index that kind_of gives, so the vector must come from
 * left_out_kinds.
 */
#include "check/left_out_notes.h"

#include "check/findings.h"

namespace {

// These values index the vector, so their order must match the list in left_out_kinds.
enum : std::size_t { dot_name, volume_label, hidden_directory, system_entry };
constexpr std::size_t names_shown = 3;

// The first match wins: a hidden directory named .git counts as a dot name, not as a hidden
// directory.
std::size_t kind_of(const left_out_entry& entry) {
  if (entry.name[0] == '.') return dot_name;
  if ((entry.attribute & attr_volume_label) != 0) return volume_label;
  if ((entry.attribute & attr_directory) != 0) return hidden_directory;
  return system_entry;
}

}  // namespace

std::vector<left_out_kind> left_out_kinds() {
  return {
      {"name beginning with '.'", "names beginning with '.'", {}},
      {"volume label", "volume labels", {}},
      {"hidden or system directory", "hidden or system directories", {}},
      {"system file or entry that is neither a file nor a directory",
       "system files and entries that are neither files nor directories", {}},
  };
}

void note_left_out(std::vector<left_out_kind>& kinds, const left_out_entry& entry, const std::string& path) {
  kinds[kind_of(entry)].paths.push_back(path);
}

void print_left_out(const std::vector<left_out_kind>& kinds) {
  for (const left_out_kind& kind : kinds) {
    std::size_t count = kind.paths.size();
    if (count == 0) continue;
    std::string line = "note: " + plural(count, kind.one, kind.many) + " left out: ";
    // Five paths give the first three, then "and 2 more".
    for (std::size_t i = 0; i < count && i < names_shown; ++i) line += (i == 0 ? "" : ", ") + kind.paths[i];
    if (count > names_shown) line += " and " + std::to_string(count - names_shown) + " more";
    print_line(line);
  }
}
