// image_list IMAGE: what torvex-check's reader finds in an image, for the
// reader suite to compare with the source as it does every other reader's
// view: the volume label, then every entry, one per line:
//   d|f <extent> <size> <date bytes as 7 numbers> <flags> <path>
// Exits 2 when the image cannot be read at all; the findings are
// torvex-check's to report.
#include <cstdio>

#include "check/image_source.h"
#include "support/image_bytes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: image_list IMAGE\n");
    return 2;
  }
  file_image_source source(argv[1]);
  image_listing result = list_image(source);
  if (!result.readable) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 2;
  }
  std::printf("volume %s\n", result.volume_id.c_str());
  for (const image_entry& entry : result.entries)
    std::printf("%c %u %u %u %u %u %u %u %u %u %u %s\n", entry.directory ? 'd' : 'f', entry.extent, entry.size,
                entry.date[0], entry.date[1], entry.date[2], entry.date[3], entry.date[4], entry.date[5],
                entry.date[6], entry.flags, entry.path.c_str());
  return 0;
}
