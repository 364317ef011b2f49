#include "check/tree_check.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "base/console.h"
#include "base/dos_name.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "check/findings.h"
#include "check/left_out_notes.h"
#include "check/level1_rules.h"
#include "image/directory.h"
#include "platform/file_services.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/report.h"
#include "run/run_state.h"
#include "tree/scan.h"
#include "tree/tree_node.h"

namespace {

enum : int { would_make = 0, would_not_make = 1, unreadable = 2 };

// Every directory the scan took, in path-table order; path_end is back at
// the source directory's end.
std::vector<left_out_kind> gather_left_out() {
  std::vector<left_out_kind> kinds = left_out_kinds();
  char* source_end = path_end;
  for (const tree_node* d = &root; d != nullptr; d = d->next_dir) {
    path_end = source_end;
    build_node_path(*d);
    std::string directory(path_buffer, static_cast<std::size_t>(path_end - path_buffer));
    for (const left_out_entry& entry : left_out(directory.c_str()))
      note_left_out(kinds, entry, directory + entry.name);
  }
  path_end = source_end;
  return kinds;
}

// What keeps DOS from opening by its name an entry that torvex takes, each
// line "PATH: PROBLEM", the directories in path-table order and the entries
// of each in name order; a name that torvex refuses is listed for that, and
// so are names that differ only in letter case.
std::vector<std::string> dos_name_lines() {
  std::vector<std::string> lines;
  const bool punctuation = accept_punctuation != 0;
  char* source_end = path_end;
  for (const tree_node* d = &root; d != nullptr; d = d->next_dir) {
    path_end = source_end;
    build_node_path(*d);
    const std::string directory(path_buffer, static_cast<std::size_t>(path_end - path_buffer));
    dos_readings readings;
    for (const tree_node* entry = d->first_child; entry != nullptr; entry = entry->next_sibling) {
      const bool is_directory = (entry->flags & flag_directory) != 0;
      if (!scan_takes_name(entry->found_name, is_directory, punctuation)) continue;
      const std::string path = directory + entry->found_name;
      for (const std::string& problem : dos_name_problems(entry->name, entry->ext, is_directory, punctuation))
        lines.push_back(path + ": " + problem);
      const std::string read_as = readings.met_before(entry->name, entry->ext, path);
      if (!read_as.empty() && !same_dos_name(read_as.c_str() + directory.size(), entry->found_name))
        lines.push_back(path + ": " + read_as_one_problem(read_as));
    }
  }
  path_end = source_end;
  return lines;
}

// Reads and counts the tree as a run of torvex would, every refusal listed,
// and what DOS could not open by its name.
int read_and_count(refusal_list& refusals, std::vector<std::string>& dos_lines, std::vector<left_out_kind>& kinds) {
  listed_refusals = &refusals;
  read_source_tree("");  // a tree check makes no image, so no entry is the image
  kinds = gather_left_out();
  dos_lines = dos_name_lines();
  try {
    counting_pass();
    apply_size_limit();
  } catch (const counting_stopped&) {
    // The refusal that stopped it is listed.
  }
  return refusals.lines.empty() && dos_lines.empty() ? would_make : would_not_make;
}

// The source argument taken by torvex's own command line, or false when
// torvex refuses it there (fatal said why). The image is named as the usage
// line names it, for the one refusal that names it ("Volume too large").
bool take_source_argument(const std::string& directory) {
  std::string words[] = {"torvex", directory, "LABEL", "IMAGE"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
  try {
    parse_command_line(4, argv);
  } catch (const fatal_exit&) {
    return false;
  }
  return true;
}

}  // namespace

bool is_unfinished_stage(const std::string& directory) {
  std::string mark = directory;
  if (mark.empty() || mark.back() != path_separator) mark += path_separator;
  mark += unfinished_stage_mark;
  dos_handle handle = open_read(mark.c_str());
  if (handle < 0) return false;
  close_handle(handle);
  return true;
}

bool names_a_tree(const std::string& operand) {
  if (!operand.empty() && operand.back() == path_separator) return true;
  std::string own_entry = operand + path_separator + ".";
  search_record record;
  int found = find_first(own_entry.c_str(), attr_directory | attr_hidden | attr_system, record);
  if (found == dos_ok) return (record.attribute & attr_directory) != 0;
  // It cannot be looked into: a directory that may not be searched, or a
  // name too long for the host.
  if (found != dos_file_not_found) return true;
  // Missing, or not a directory: only a file opens.
  errno = 0;
  dos_handle handle = open_read(operand.c_str());
  if (handle >= 0) {
    close_handle(handle);
    return false;
  }
  return errno == ENOENT;
}

int check_tree(const std::string& directory, uint16_t punctuation, uint32_t ceiling) {
  refusal_list refusals;
  std::vector<std::string> dos_lines;
  std::vector<left_out_kind> kinds;
  int status;
  reset_run_state();
  if (!take_source_argument(directory)) return would_not_make;
  verbosity = 0;
  accept_punctuation = punctuation;
  size_limit = ceiling;
  try {
    try {
      status = read_and_count(refusals, dos_lines, kinds);
    } catch (const std::bad_alloc&) {
      fatal("Insufficient memory");
    }
  } catch (const fatal_exit&) {
    status = unreadable;  // the tree cannot be read at all: fatal said why
  }
  listed_refusals = nullptr;
  end_run();
  if (status == unreadable) return status;
  if (is_unfinished_stage(directory)) {
    refusals.lines.insert(refusals.lines.begin(),
                          directory_in_path() + ": unfinished stage: torvex-stage stopped before it was done");
    status = would_not_make;
  }
  for (const std::string& line : refusals.lines) print_line(line);
  for (const std::string& line : dos_lines) print_line(line);
  print_left_out(kinds);
  const bool torvex_makes = refusals.lines.empty();
  if (torvex_makes) print_report();
  const std::string source = directory_in_path();
  free_all();
  if (status == would_make) return ending(source + ": no problems: torvex would make the image", status);
  const std::string problems = source + ": " + plural(refusals.lines.size() + dos_lines.size(), "problem", "problems");
  if (torvex_makes)
    return ending(problems + ": torvex would make the image, but DOS could not open every entry by its name", status);
  return ending(problems + ": torvex would not make the image", status);
}
