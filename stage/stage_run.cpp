#include "stage/stage_run.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/dos_name.h"
#include "base/fatal.h"
#include "base/format_count.h"
#include "base/source_path.h"
#include "check/findings.h"
#include "check/left_out_notes.h"
#include "check/tree_check.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/listing/host_listing.h"
#include "platform/stage_host.h"
#include "run/command_line.h"
#include "run/report.h"
#include "run/run_state.h"
#include "stage/dos_names.h"
#include "tree/scan.h"

namespace {

constexpr char usage[] =
    "usage: torvex-stage [-m] [-c] SOURCE STAGE\n"
    "Makes STAGE, which must not exist or must be empty, a mirror of the tree\n"
    "SOURCE that torvex takes as it stands: a name torvex takes is kept, every\n"
    "other entry gets a DOS name, and each directory where a name in the image\n"
    "differs from the original gets a TRANS.TBL that lists the originals.\n"
    "Files are hard links of SOURCE's files where both share a file system, so\n"
    "a change made to one is made to the other; copies elsewhere.\n"
    "  -m          keep the punctuation that both torvex -m and DOS take\n"
    "  -c          copy every file, never link\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "Exit status: 0 everything staged, 1 something listed was left out or torvex\n"
    "would refuse the stage as a whole, 2 the staging could not be done, or the\n"
    "command line is wrong.\n";

enum : int { staged = 0, left_out_listed = 1, not_done = 2 };

// What the command line asks for.
struct request {
  enum { stage, help, version, wrong } what = stage;
  bool punctuation = false;
  bool copy = false;
  std::string source;
  std::string stage_path;
};

// The run's state, set afresh by each run.
struct stage_state {
  bool punctuation = false;
  bool copy = false;
  std::vector<std::string> problems;
  std::vector<left_out_kind> kinds;
  std::vector<std::string> stage_in_source;  // where the stage met itself
  std::size_t files = 0, linked = 0, directories = 0, renamed = 0, tables = 0;
  std::vector<std::pair<std::string, std::size_t>> refused;  // copies where a link was refused, by reason
  std::vector<directory_identity> path;  // the source directories from the source down to the one staged
  uint64_t sectors = 0;  // the staged files' sectors and the TRANS.TBL files'
};
stage_state state;

// What ends a run that cannot go on: its message is on the error stream.
struct stage_stopped {};

[[noreturn]] void stop(const std::string& message) {
  std::fputs((escaped(message) + "\n").c_str(), console_err);
  throw stage_stopped{};
}

request only(decltype(request::what) what) {
  request r;
  r.what = what;
  return r;
}

request parse_arguments(int argc, char** argv) {
  // "--help" and "--version" ask for something only alone, as in torvex;
  // anywhere else they are options the tool does not know.
  switch (request_of(argc, argv)) {
    case line_request::help:
      return only(request::help);
    case line_request::version:
      return only(request::version);
    case line_request::usage:
    case line_request::run:
      break;
  }
  request r;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-m")
      r.punctuation = true;
    else if (argument == "-c")
      r.copy = true;
    else if (argument.size() > 1 && argument[0] == '-')
      return only(request::wrong);
    else
      operands.push_back(argument);
  }
  if (operands.size() != 2) return only(request::wrong);
  r.source = operands[0];
  r.stage_path = operands[1];
  return r;
}

// One entry of a source directory and what becomes of it.
struct entry_plan {
  const host_entry* entry;
  bool directory;
  std::string name;    // in the stage; empty when it is left out
  bool stamp = false;  // the stamp file, which is no entry of the image
};

void list_problem(const std::string& path, const std::string& reason) {
  state.problems.push_back(path + ": " + reason + ", left out");
}

std::string stage_place(const std::string& staged_path, const std::string& name) {
  return staged_path + path_separator + name;
}

// Whether the scan's searches take the entry; a directory named with a '.'
// first is passed over as the name '.' would be.
bool scan_takes(const host_entry& entry) {
  if ((entry.attribute & attr_directory) != 0 && !scan_enters(entry.attribute, entry.name.c_str())) return false;
  return either_search_selects(entry.attribute);
}

// Whether the entry can be staged; what cannot is listed or noted.
bool stageable(const host_entry& entry, const std::string& path, uint16_t level) {
  const bool directory = (entry.attribute & attr_directory) != 0;
  if (!scan_takes(entry)) {
    const char* reason = entry.name[0] == '.' ? nullptr : why_not_staged(path);
    if (reason != nullptr)
      list_problem(path, reason);
    else
      note_left_out(state.kinds, {entry.name, entry.attribute}, path);
    return false;
  }
  if (entry.fault == entry_fault::unreadable) {
    list_problem(path, "may not be read");
    return false;
  }
  if (entry.size >= four_gib) {
    list_problem(path, "file of 4 GiB or more");
    return false;
  }
  if (const char* refusal = trans_tbl_refusal(entry.name)) {
    list_problem(path, refusal);
    return false;
  }
  if (entry.fault == entry_fault::unusable_name) {
    list_problem(path, "name not valid on Windows");
    return false;
  }
  if (directory && level >= deepest_level) {
    list_problem(path, "directory nested too deep, with everything in it");
    return false;
  }
  if (directory && is_stage(path + path_separator)) {
    state.stage_in_source.push_back(path);
    return false;
  }
  return true;
}

// The entries of the directory in name order, each with its name in the
// stage or none. The stamp file keeps its name, since torvex takes it by it.
std::vector<entry_plan> plan_directory(const host_listing& list, uint16_t level) {
  std::vector<entry_plan> plans;
  for (const host_entry& entry : list.entries)
    if (!is_dot_entry(entry.name)) plans.push_back({&entry, (entry.attribute & attr_directory) != 0, {}});
  std::sort(plans.begin(), plans.end(),
            [](const entry_plan& a, const entry_plan& b) { return a.entry->name < b.entry->name; });
  std::vector<named_entry> to_name;
  std::vector<entry_plan*> named;
  bool stamp_kept = false;
  for (entry_plan& plan : plans) {
    const host_entry& entry = *plan.entry;
    if (!stageable(entry, list.directory + entry.name, level)) continue;
    if (!plan.directory && !stamp_kept && same_dos_name(entry.name.c_str(), stamp_file_name)) {
      plan.name = entry.name;
      plan.stamp = stamp_kept = true;
      continue;
    }
    to_name.push_back({entry.name, plan.directory});
    named.push_back(&plan);
  }
  std::vector<std::string> names = dos_names(to_name, state.punctuation);
  for (std::size_t i = 0; i < named.size(); ++i) named[i]->name = names[i];
  return plans;
}

void stage_directory_contents(const host_listing& list, stage_directory into, const std::string& staged_path,
                              uint16_t level);

// Everything put so far, waited for and counted; with settle_puts, the
// host's first failure ends the run.
stage_outcome counted_puts() {
  stage_outcome outcome = finish_stage();
  state.files = outcome.linked + outcome.copied;
  state.linked = outcome.linked;
  state.refused = outcome.refused;
  return outcome;
}

// A signal that asked the run to stop ends it.
void stop_if_asked() {
  if (const char* signal = stage_stop_signal()) stop(std::string("Stopped by ") + signal);
}

void settle_puts() {
  stage_outcome outcome = counted_puts();
  stop_if_asked();
  if (outcome.failed_place.empty()) return;
  if (!outcome.failed_source.empty())
    stop("Can't put " + outcome.failed_source + " in the stage as " + outcome.failed_place + ": " + outcome.reason);
  stop("Can't date " + outcome.failed_place + ": " + outcome.reason);
}

// The directory closed, dated as its source once its files are in.
void close_directory(stage_directory directory, const std::string& source) {
  if (!close_stage_directory(directory, source)) settle_puts();
}

// False when the directory could not be read, or is one of those above it
// reached again through a link, and was left out.
bool stage_subdirectory(const host_listing& list, const entry_plan& plan, stage_directory into,
                        const std::string& staged_path, uint16_t level) {
  host_listing child;
  const std::string path = list.directory + plan.entry->name;
  directory_identity identity = identity_of_directory(path + path_separator);
  if (identity.known && std::find(state.path.begin(), state.path.end(), identity) != state.path.end()) {
    list_problem(path, "link to a directory above it, a loop");
    return false;
  }
  if (host_listing_file_services().list_directory(path + path_separator, child) != dos_ok) {
    list_problem(path, "directory may not be read");
    return false;
  }
  const std::string place = stage_place(staged_path, plan.name);
  stage_directory made = make_stage_directory(into, plan.name.c_str());
  if (made < 0) stop("Can't make " + place + ": " + stage_failure());
  ++state.directories;
  state.path.push_back(identity);
  stage_directory_contents(child, made, place, static_cast<uint16_t>(level + 1));
  state.path.pop_back();
  close_directory(made, child.directory);
  return true;
}

// The TRANS.TBL of the directory: every staged entry whose identifier in
// the image is not its original name, in the order of the identifiers.
void write_trans_tbl(const std::vector<const entry_plan*>& staged, const host_listing& list, stage_directory into,
                     const std::string& staged_path) {
  std::vector<std::pair<std::string, const entry_plan*>> changed;
  for (const entry_plan* plan : staged)
    if (dos_folded(plan->name) != plan->entry->name)
      changed.emplace_back(image_identifier(plan->name, plan->directory), plan);
  if (changed.empty()) return;
  std::sort(changed.begin(), changed.end());
  std::string table;
  for (const auto& [identifier, plan] : changed) table += trans_tbl_line(identifier, plan->directory, plan->entry->name);
  if (!write_stage_file(into, trans_tbl_name, table, list.directory))
    stop("Can't write " + stage_place(staged_path, trans_tbl_name) + ": " + stage_failure());
  ++state.tables;
  state.sectors += (table.size() + sector_size - 1) / sector_size;
}

// Files first, then the subdirectories, each to the bottom, in name order:
// the order in which torvex's scan reads them, which the host's reading
// ahead follows.
void stage_directory_contents(const host_listing& list, stage_directory into, const std::string& staged_path,
                              uint16_t level) {
  stop_if_asked();
  std::vector<entry_plan> plans = plan_directory(list, level);
  std::vector<const entry_plan*> staged;  // the entries of the image, TRANS.TBL's to name
  for (const entry_plan& plan : plans) {
    if (plan.name.empty() || plan.directory) continue;
    put_stage_file((list.directory + plan.entry->name).c_str(), into, plan.name.c_str(), state.copy);
    if (plan.stamp) continue;
    staged.push_back(&plan);
    state.sectors += (plan.entry->size + sector_size - 1) / sector_size;
  }
  for (const entry_plan& plan : plans)
    if (!plan.name.empty() && plan.directory && stage_subdirectory(list, plan, into, staged_path, level))
      staged.push_back(&plan);
  for (const entry_plan* plan : staged)
    if (plan->name != plan->entry->name) ++state.renamed;
  write_trans_tbl(staged, list, into, staged_path);
}

// The copies made where a link was refused, with the host's reasons:
// ", 3 copied as links were refused: Operation not permitted".
std::string refused_links() {
  if (state.refused.empty()) return "";
  std::vector<std::pair<std::string, std::size_t>> refused = state.refused;
  std::sort(refused.begin(), refused.end());  // the workers meet them in any order
  std::size_t copies = 0;
  std::string reasons;
  for (const auto& [why, count] : refused) {
    copies += count;
    if (!reasons.empty()) reasons += ", ";
    reasons += state.refused.size() == 1 ? why : std::to_string(count) + " " + why;
  }
  return ", " + std::to_string(copies) +
         (copies == 1 ? " copied as its link was refused: " : " copied as links were refused: ") + reasons;
}

std::string made_so_far() {
  return plural(state.files, "file", "files") + " (" + std::to_string(state.linked) + " linked" + refused_links() +
         "), " + plural(state.directories, "directory", "directories");
}

void print_findings() {
  for (const std::string& line : state.problems) print_line(line);
  print_left_out(state.kinds);
  for (const std::string& path : state.stage_in_source)
    print_line("note: the stage directory itself left out: " + path);
}

// The source directory read, or the run ended with torvex's own message.
host_listing read_source(const std::string& source) {
  copy_argument(path_buffer, source_path_limit + 1, source.c_str(), "Source directory name");
  prepare_source_path();
  host_listing list;
  int error = host_listing_file_services().list_directory(path_buffer, list);
  const std::string shown = directory_in_path();
  if (error == dos_path_not_found) stop("Source directory " + shown + " does not exist or is not a directory");
  if (error != dos_ok) stop("Can't read directory " + shown);
  return list;
}

// What torvex would refuse of the staged tree as a whole, which no renaming
// mends, in its own words: more directories than the path tables number,
// or a volume whose files and directories alone take every sector (the
// system area, the volume descriptors and the path tables beside them).
std::vector<std::string> whole_tree_refusals() {
  std::vector<std::string> refusals;
  char text[160];
  if (state.directories > max_directories) {
    std::snprintf(text, sizeof text, too_many_directories_text, static_cast<unsigned>(max_directories));
    refusals.push_back(text);
  }
  constexpr uint64_t least_beside = 16 + 2 + 2;
  if (state.sectors + state.directories + least_beside > most_volume_sectors) {
    std::snprintf(text, sizeof text, volume_too_large_text, "IMAGE", format_count(most_volume_sectors, 0));
    refusals.push_back(text);
  }
  return refusals;
}

constexpr char unfinished_text[] = "torvex-stage has not finished this stage: remove it and stage again\n";

int stage_tree(const request& r) {
  host_listing list = read_source(r.source);
  const std::string source = directory_in_path();
  stage_start start = stage_start::failed;
  stage_directory root = open_stage(r.stage_path.c_str(), start);
  if (start == stage_start::not_empty && is_unfinished_stage(r.stage_path))
    stop("Stage directory " + r.stage_path + " is a stage left unfinished: remove it and stage again");
  if (start == stage_start::not_empty) stop("Stage directory " + r.stage_path + " is not empty");
  if (root < 0) stop("Can't make stage directory " + r.stage_path + ": " + stage_failure());
  ++state.directories;
  state.path.push_back(identity_of_directory(list.directory));
  const std::string mark = stage_place(r.stage_path, unfinished_stage_mark);
  try {
    // The mark first and gone last: whatever stops the run, the stage says
    // that it is unfinished.
    if (!write_stage_file(root, unfinished_stage_mark, unfinished_text, ""))
      stop("Can't write " + mark + ": " + stage_failure());
    stage_directory_contents(list, root, r.stage_path, 1);
    stop_if_asked();
    if (!remove_stage_file(root, unfinished_stage_mark)) {
      settle_puts();
      stop("Can't remove " + mark + ": " + stage_failure());
    }
    close_directory(root, list.directory);
    settle_puts();
  } catch (const stage_stopped&) {
    counted_puts();
    print_findings();
    ending(source + ": staging stopped: " + r.stage_path + " holds what was made so far: " + made_so_far(), not_done);
    throw;
  }
  print_findings();
  std::string line = source + ": staged in " + r.stage_path + ": " + made_so_far() + ", " +
                     plural(state.renamed, "entry renamed", "entries renamed") + ", TRANS.TBL in " +
                     plural(state.tables, "directory", "directories");
  const std::vector<std::string> refusals = whole_tree_refusals();
  for (const std::string& refusal : refusals) print_line(r.stage_path + ": " + refusal);
  if (!state.problems.empty()) line += "; " + plural(state.problems.size(), "entry", "entries") + " left out";
  if (!refusals.empty()) line += "; torvex would not make the image";
  return ending(line, state.problems.empty() && refusals.empty() ? staged : left_out_listed);
}

}  // namespace

int run_torvex_stage(int argc, char** argv) {
  request r = parse_arguments(argc, argv);
  switch (r.what) {
    case request::help:
      return show_usage(usage, true);
    case request::version:
      return show_version("torvex-stage " TORVEX_VERSION);
    case request::wrong:
      return show_usage(usage, false);
    case request::stage:
      break;
  }
  reset_run_state();
  state = stage_state{};
  state.punctuation = r.punctuation;
  state.copy = r.copy;
  state.kinds = left_out_kinds();
  int status = not_done;
  host_listing_file_services().begin_run("");
  try {
    try {
      status = stage_tree(r);
    } catch (const std::bad_alloc&) {
      stop("Insufficient memory");
    }
  } catch (const stage_stopped&) {
    status = not_done;
  } catch (const fatal_exit&) {
    status = not_done;  // fatal said why
  }
  end_stage();
  host_listing_file_services().end_run();
  std::fflush(console_out);
  return status;
}
