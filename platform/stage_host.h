// The host's side of torvex-stage. The stage directory is made, or taken
// when it is empty, and everything in it is made by name inside a directory
// made before, never over an entry already there and never through a link,
// so that nothing written can land outside it. Files go in as hard links of
// the source's files where the host can make one, copies elsewhere; the
// source's dates of change go with them, so that the image of the stage
// carries the source's dates.
#pragma once

#include <string>

// A directory of the stage, open for making entries in it; negative for none.
using stage_directory = int;

enum class stage_start { made, not_empty, failed };

// Why the last call below failed, as the host says it.
const std::string& stage_failure();

// STAGE made when it does not exist, or taken when it is an empty directory.
stage_directory open_stage(const char* path, stage_start& start);

// Whether the source directory (its path ending in the separator) is the
// stage itself, which a stage inside its source must not be staged into.
bool is_stage(const std::string& source_directory);

stage_directory make_stage_directory(stage_directory parent, const char* name);

enum class put_result { linked, copied, failed };

// The source file as the entry `name` of the directory: a hard link unless
// `copy` is set or the host cannot link it there, else a copy.
put_result put_stage_file(const char* source, stage_directory directory, const char* name, bool copy);

// A file of the stage's own, dated as the source directory is.
bool write_stage_file(stage_directory directory, const char* name, const std::string& contents,
                      const std::string& dated_as);

// Gives the directory the date of the source directory and closes it;
// false when either fails.
bool close_stage_directory(stage_directory directory, const std::string& dated_as);

// Why a source entry that neither of the scan's searches selects cannot be
// staged ("FIFO", "link that leads nowhere"), or nullptr when torvex leaves
// it out by its own rules and so does the stage (a system file, a hidden
// directory).
const char* why_not_staged(const std::string& path);
