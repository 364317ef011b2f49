#include "check/check_run.h"

#include <cstdio>
#include <string>

#include "check/image_source.h"
#include "check/source_compare.h"
#include "check/volume_check.h"
#include "run/console.h"

namespace {

constexpr char usage[] =
    "usage: torvex-check IMAGE [SOURCE]\n"
    "Checks that IMAGE is a clean ISO 9660 Level 1 volume that DOS can read;\n"
    "given SOURCE, also that it holds exactly the tree torvex reads from SOURCE.\n"
    "Exit status: 0 clean, 1 problems found, 2 the image cannot be read.\n";

enum : int { clean = 0, problems_found = 1, unreadable = 2 };

std::size_t count_files(const image_check& check) {
  std::size_t files = 0;
  for (const image_entry& e : check.entries) files += e.directory ? 0 : 1;
  return files;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int run_torvex_check(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs(usage, console_err);
    return unreadable;
  }
  const std::string image_path = argv[1];
  file_image_source image(image_path);
  image_check check = check_image(image);
  for (const std::string& line : check.problems) std::fprintf(console_out, "%s\n", line.c_str());
  if (!check.readable) {
    std::fprintf(console_out, "%s: cannot be checked\n", image_path.c_str());
    std::fflush(console_out);
    return unreadable;
  }
  std::size_t problems = check.problem_count;
  if (argc == 3) {
    source_comparison compared = compare_with_source(image, check, argv[2], image_path);
    for (const std::string& line : compared.problems) std::fprintf(console_out, "%s\n", line.c_str());
    if (!compared.readable) {
      for (const std::string& line : check.notes) std::fprintf(console_out, "note: %s\n", line.c_str());
      std::fprintf(console_out, "%s: the source %s cannot be read\n", image_path.c_str(), argv[2]);
      std::fflush(console_out);
      return unreadable;
    }
    problems += compared.problem_count;
  }
  for (const std::string& line : check.notes) std::fprintf(console_out, "note: %s\n", line.c_str());
  const std::size_t files = count_files(check);
  std::fprintf(console_out, "%s: %s, %s, %s%s: %s\n", image_path.c_str(),
               plural(check.volume_sectors, "sector", "sectors").c_str(),
               plural(check.entries.size() - files + 1, "directory", "directories").c_str(),
               plural(files, "file", "files").c_str(), argc == 3 ? ", compared with the source" : "",
               problems == 0 ? "no problems" : plural(problems, "problem", "problems").c_str());
  std::fflush(console_out);
  return problems == 0 ? clean : problems_found;
}
