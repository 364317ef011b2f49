// The notes on what the scan leaves out for its attributes alone, one note
// to a kind, naming the first three: a tree check's, and torvex-stage's,
// which leaves out the same.
#pragma once

#include <string>
#include <vector>

#include "platform/file_services.h"

struct left_out_kind {
  const char* one;
  const char* many;
  std::vector<std::string> paths;
};

// The kinds, none met yet.
std::vector<left_out_kind> left_out_kinds();

// The entry, by its full path, under its kind.
void note_left_out(std::vector<left_out_kind>& kinds, const left_out_entry& entry, const std::string& path);

// "note: 2 names beginning with '.' left out: src/.git, src/DOCS/.profile"
void print_left_out(const std::vector<left_out_kind>& kinds);
