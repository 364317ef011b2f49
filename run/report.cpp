#include "run/report.h"

#include "base/console.h"
#include "base/fatal.h"
#include "base/format_count.h"
#include "base/settings.h"
#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "tree/tree_node.h"

void print_report() {
  std::FILE* out = console_out;
  std::fprintf(out, "%s bytes ", format_count(file_bytes, 1));
  std::fprintf(out, "in %s files\n", format_count(file_count, 0));
  std::fprintf(out, "%s unused bytes at ends of files\n", format_count(slack_bytes, 1));
  std::fprintf(out, "%s bytes ", format_count(dir_bytes, 1));
  std::fprintf(out, "in %s directories\n", format_count(dir_count, 0));
  std::fprintf(out, "%s other bytes\n", format_count(static_cast<uint64_t>(root.extent) * sector_size, 1));
  std::fputs("-------------\n", out);
  std::fprintf(out, "%s total bytes\n", format_count(static_cast<uint64_t>(volume_sectors) * sector_size, 1));
  std::fputs("=============\n", out);
}

void apply_size_limit() {
  if (size_limit != 0 && volume_sectors > size_limit) refuse("", "Size limit exceeded");
}
