#include "check/check_run.h"

#include <cstdio>
#include <string>
#include <vector>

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

void print(const std::vector<std::string>& lines, const char* prefix = "") {
  for (const std::string& line : lines) std::fprintf(console_out, "%s%s\n", prefix, line.c_str());
}

// The closing line, and the exit status it goes with.
int ending(const std::string& line, int status) {
  std::fprintf(console_out, "%s\n", line.c_str());
  std::fflush(console_out);
  return status;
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
  print(check.problems);
  if (!check.readable) return ending(image_path + ": cannot be checked", unreadable);
  std::size_t problems = check.problem_count;
  if (argc == 3) {
    source_comparison compared = compare_with_source(image, check, argv[2], image_path);
    print(compared.problems);
    if (!compared.readable) {
      print(check.notes, "note: ");
      return ending(image_path + ": the source " + argv[2] + " cannot be read", unreadable);
    }
    problems += compared.problem_count;
  }
  print(check.notes, "note: ");
  const std::size_t files = count_files(check);
  return ending(image_path + ": " + plural(check.volume_sectors, "sector", "sectors") + ", " +
                    plural(check.entries.size() - files + 1, "directory", "directories") + ", " +
                    plural(files, "file", "files") + (argc == 3 ? ", compared with the source" : "") + ": " +
                    (problems == 0 ? "no problems" : plural(problems, "problem", "problems")),
                problems == 0 ? clean : problems_found);
}
