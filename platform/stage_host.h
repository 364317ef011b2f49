// The host's side of torvex-stage. The stage directory is made, or taken
// when it is empty, and everything in it is made by name inside a directory
// made before, never over an entry already there and never through a link,
// so that nothing written can land outside it. Files go in as hard links of
// the source's files where the host can make one, copies elsewhere; the
// source's dates of change go with them, so that the image of the stage
// carries the source's dates.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A directory of the stage, open for making entries in it; negative for none.
using stage_directory = int;

enum class stage_start { made, not_empty, failed };

// Why the last of open_stage, make_stage_directory, write_stage_file and
// remove_stage_file failed, as the host says it.
const std::string& stage_failure();

// STAGE made when it does not exist, or taken when it is an empty directory.
stage_directory open_stage(const char* path, stage_start& start);
// Nothing of this stage is held any more; what is still being put is
// waited for.
void end_stage();

// Whether the source directory (its path ending in the separator) is the
// stage itself, which a stage inside its source must not be staged into.
bool is_stage(const std::string& source_directory);

// Who a source directory is, whatever path led to it: two paths to one
// directory give equal identities. Not known where the host cannot tell.
struct directory_identity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  bool known = false;
  bool operator==(const directory_identity&) const = default;
};
directory_identity identity_of_directory(const std::string& path);

stage_directory make_stage_directory(stage_directory parent, const char* name);

// The source file as the entry `name` of the directory: a hard link unless
// `copy` is set or the host cannot link it there, else a copy. The host may
// put the files of a directory while the run goes on; finish_stage tells
// what became of them.
void put_stage_file(const char* source, stage_directory directory, const char* name, bool copy);

// A file of the stage's own, dated as the source directory is (undated
// when dated_as is empty); one that could not be written whole is removed.
bool write_stage_file(stage_directory directory, const char* name, const std::string& contents,
                      const std::string& dated_as);
// Removes a file of the stage's own once every file put so far is in and
// every directory closed so far is dated. False when one of those failed
// (finish_stage names it) or the file cannot be removed (stage_failure).
bool remove_stage_file(stage_directory directory, const char* name);

// The signal that asked the run to stop ("SIGINT", "SIGTERM"), or nullptr.
// From open_stage to end_stage such a signal ends no process: the host
// puts no more files, and the run is to stop.
const char* stage_stop_signal();

// Gives the directory the date of the source directory once the files put
// in it are in, and closes it, while the run may go on. False when a file
// or a date has failed by now, here or in another directory: finish_stage
// names it.
bool close_stage_directory(stage_directory directory, const std::string& dated_as);

// What became of everything put and dated, once it is all done; the first
// failure named. The files after a failed one in its directory are not put,
// and a file cut short is removed: every file counted is whole.
struct stage_outcome {
  std::size_t linked = 0;
  std::size_t copied = 0;
  // Of the copies, those made where the host refused a link, by its reason.
  std::vector<std::pair<std::string, std::size_t>> refused;
  std::string failed_source;  // the source file that could not be put; empty for a date not given
  std::string failed_place;   // where in the stage; empty when nothing failed
  std::string reason;
};
stage_outcome finish_stage();

// Why a source entry that neither of the scan's searches selects cannot be
// staged ("FIFO", "link that leads nowhere"), or nullptr when torvex leaves
// it out by its own rules and so does the stage (a system file, a hidden
// directory).
const char* why_not_staged(const std::string& path);
