// The one error path of a run, and the refusals of a source tree, which end
// torvex's run through it and which a tree check lists instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/console.h"

// What fatal throws where runs unwind (base/run_end.h); only the run driver
// catches it.
struct fatal_exit {
  int status;
};

// Prints the message (control bytes escaped, as every console line) and a
// line break on the error stream, closes the image and the source file if
// they are open, releases all memory and ends the run with exit status 1
// (base/run_end.h).
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(TORVEX_PRINTF_FORMAT, 1, 2)));

// The refusals a tree check lists, one line each: the full path, ": " and
// the message; each line once, in the order first met (a search of a
// directory's subdirectories meets its files again, and a name's every
// punctuation mark refuses it).
struct refusal_list {
  std::vector<std::string> lines;
  // Indices of lines in the order of their text, to find a line met again.
  // The scan meets names in order, so a new line mostly goes near the end.
  std::vector<uint32_t> sorted;
};

// Where a tree check lists its tree's refusals. Null in a run of torvex,
// whose driver resets it.
extern refusal_list* listed_refusals;

// A problem that keeps the source tree from becoming an image: the entry
// `name` of the directory in path_buffer up to path_end, or that directory
// itself when name is empty. In a run of torvex it is fatal. In a tree check
// it is listed and refuse returns:
// the caller leaves out what was refused and goes on with the next entry.
void refuse(const char* name, const char* format, ...) __attribute__((format(TORVEX_PRINTF_FORMAT, 2, 3)));

// What stop_counting throws where runs unwind; only a tree check, whose
// count it ends, catches it.
struct counting_stopped {};

// Ends a tree check's count after a refusal beyond which nothing can be
// counted on; torvex's run has ended at the refusal already.
[[noreturn]] void stop_counting();
