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

// The image checked as check_image checks it and against the tree that
// torvex reads from source: each directory's records beside the source
// directory as the check reads its extent, then the file data in one more
// time over the image. When the source cannot be read, the image is
// checked alone.
image_check check_with_source(image_source& image, const std::string& source, const std::string& image_path,
                              source_comparison& compared, bool punctuation = false);
