#include "stage/dos_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/dos_name.h"
#include "tree/scan.h"

namespace {

constexpr std::size_t trans_tbl_name_column = 210;

// Whether the stage writes the byte, upper-cased, in a name: torvex takes
// it, under -m or not, and so does DOS.
bool written_byte(unsigned char upper, bool punctuation) {
  return is_name_byte(upper, punctuation) && is_dos_name_byte(upper);
}

// Whether DOS opens the entry by a name that torvex takes: DOS takes its
// every byte, and it is no device's.
bool dos_opens(const std::string& name) {
  for (char c : name)
    if (c != '.' && !is_dos_name_byte(dos_upper(static_cast<unsigned char>(c)))) return false;
  return !is_dos_device_name(name);
}

// A part of a long name as a DOS name holds it.
std::string mapped(const std::string& part, bool punctuation) {
  std::string out;
  for (char c : part) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte == '.') continue;
    unsigned char upper = dos_upper(byte);
    out += written_byte(upper, punctuation) ? static_cast<char>(upper) : '_';
  }
  return out;
}

std::string joined(const std::string& base, const std::string& extension) {
  return extension.empty() ? base : base + "." + extension;
}

// Where the numbering of one run of candidates goes on: a candidate is the
// base cut for a number of `digits` digits, the marker, the number and the
// extension, and every number below `next` of that run is taken. The set of
// names only grows, so what was found taken stays taken, and each entry goes
// on where the last one of its run stopped, not at 1: the numbering of n
// alike names tries each candidate once, not n times.
using numbering_runs = std::unordered_map<std::string, unsigned>;

// The name derived for an entry that cannot keep its own, not yet taken.
std::string derived_name(const named_entry& entry, bool punctuation, std::unordered_set<std::string>& taken,
                         numbering_runs& runs) {
  // A leading '.' is no extension's, and the dots and spaces that end a
  // name are dropped before its extension is looked for, as DOS and Windows
  // drop them: x.y. has the extension y.
  std::size_t first = entry.name.find_first_not_of('.');
  std::size_t last = entry.name.find_last_not_of(". ");
  std::string name = last == std::string::npos ? std::string() : entry.name.substr(first, last + 1 - first);
  std::size_t dot = entry.directory ? std::string::npos : name.rfind('.');
  std::string base = mapped(name.substr(0, dot), punctuation);
  std::string extension = dot == std::string::npos ? "" : mapped(name.substr(dot + 1), punctuation);
  if (base.empty()) base.push_back('_');
  bool cut = base.size() > longest_base || extension.size() > longest_extension;
  extension.resize(std::min(extension.size(), longest_extension));
  if (!cut && !is_dos_device_name(joined(base, extension)) && taken.insert(joined(base, extension)).second)
    return joined(base, extension);
  const char marker = punctuation ? '~' : '_';
  unsigned lowest = 1;  // of the numbers with `digits` digits
  for (std::size_t digits = 1;; ++digits, lowest *= 10) {
    const std::string kept = base.substr(0, longest_base - std::min(longest_base, digits + 1));
    unsigned& next = runs[kept + '\0' + std::to_string(digits) + '\0' + extension];
    for (next = std::max(next, lowest); next / 10 < lowest;) {
      std::string candidate = joined(kept + marker + std::to_string(next++), extension);
      if (taken.insert(candidate).second) return candidate;
    }
  }
}

}  // namespace

bool torvex_takes_name(const std::string& name, bool directory, bool punctuation) {
  return is_dos_name(name.c_str()) && scan_takes_name(name.c_str(), directory, punctuation);
}

std::vector<std::string> dos_names(const std::vector<named_entry>& entries, bool punctuation) {
  std::unordered_set<std::string> taken = {trans_tbl_name, dos_folded(stamp_file_name)};
  std::vector<std::string> names(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (torvex_takes_name(entries[i].name, entries[i].directory, punctuation) && dos_opens(entries[i].name) &&
        taken.insert(dos_folded(entries[i].name)).second)
      names[i] = entries[i].name;
  numbering_runs runs;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (names[i].empty()) names[i] = derived_name(entries[i], punctuation, taken, runs);
  return names;
}

const char* trans_tbl_refusal(const std::string& name) {
  if (name.find('\n') != std::string::npos) return "name holds a line break, which TRANS.TBL cannot record";
  if (name.find('\r') != std::string::npos) return "name holds a carriage return, which TRANS.TBL cannot record";
  return nullptr;
}

std::string image_identifier(const std::string& dos_name, bool directory) {
  return dos_folded(dos_name) + (directory ? "" : ";1");
}

std::string trans_tbl_line(const std::string& identifier, bool directory, const std::string& original) {
  std::string line = std::string(directory ? "D " : "F ") + identifier;
  if (line.size() < trans_tbl_name_column) line.append(trans_tbl_name_column - line.size(), ' ');
  return line + "\t" + original + "\n";
}
