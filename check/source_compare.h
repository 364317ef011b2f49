// The image against the source tree it was made from, read under the rules
// that torvex reads a source by: the same searches, names, stamp file and
// dates, through the same file services.
#pragma once

#include <string>
#include <vector>

#include "check/image_source.h"
#include "check/volume_check.h"

struct source_comparison {
  bool readable = false;              // false: the source could not be read; the scan said why
  std::vector<std::string> problems;  // missing, extra, kind, size, date, hidden and content differences
  std::size_t problem_count = 0;      // all of them, beyond the lines too
};

// The image's structure was checked and listed first; its file data is read
// again, front to back, to compare the contents.
source_comparison compare_with_source(image_source& image, const image_check& check, const std::string& source,
                                      const std::string& image_path);
