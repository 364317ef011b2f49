// iso_check [-l] image: checks the structure of an ISO 9660 image with our own
// checker, prints every problem and exits 1 if there is any; -l also lists the
// volume label and every entry, one per line:
//   d|f <extent> <size> <date bytes as 7 numbers> <flags> <path>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "support/iso_checker.h"

int main(int argc, char** argv) {
  bool list = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "-l") == 0) {
    list = true;
    first = 2;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: iso_check [-l] image\n");
    return 2;
  }
  std::string image;
  try {
    image = read_file_bytes(argv[first]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  iso_check result = check_iso(image);
  if (list) {
    std::printf("volume %s\n", result.volume_id.c_str());
    for (const iso_entry& entry : result.entries)
      std::printf("%c %u %u %u %u %u %u %u %u %u %u %s\n", entry.directory ? 'd' : 'f', entry.extent,
                  entry.size, entry.date[0], entry.date[1], entry.date[2], entry.date[3], entry.date[4],
                  entry.date[5], entry.date[6], entry.flags, entry.path.c_str());
  }
  for (const std::string& problem : result.problems) std::fprintf(stderr, "%s: %s\n", argv[first], problem.c_str());
  return result.ok() ? 0 : 1;
}
