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

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_line(const std::string& line) {
  const std::string shown = escaped(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), console_out);
}

void print(const std::vector<std::string>& lines, const char* prefix = "") {
  for (const std::string& line : lines) print_line(prefix + line);
}

// The closing line, and the exit status it goes with.
int ending(const std::string& line, int status) {
  print_line(line);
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
  source_comparison compared;
  image_check check = argc == 3 ? check_with_source(image, argv[2], image_path, compared) : check_image(image);
  print(check.problems);
  if (!check.readable) return ending(image_path + ": cannot be checked", unreadable);
  std::size_t problems = check.problem_count;
  if (argc == 3) {
    print(compared.problems);
    if (!compared.readable) {
      print(check.notes, "note: ");
      return ending(image_path + ": the source " + argv[2] + " cannot be read", unreadable);
    }
    problems += compared.problem_count;
  }
  print(check.notes, "note: ");
  if (!check.unchecked.empty()) return ending(image_path + ": cannot be checked in full: " + check.unchecked, unreadable);
  return ending(image_path + ": " + plural(check.volume_sectors, "sector", "sectors") + ", " +
                    plural(check.directories + 1, "directory", "directories") + ", " +
                    plural(check.files, "file", "files") + (argc == 3 ? ", compared with the source" : "") + ": " +
                    (problems == 0 ? "no problems" : plural(problems, "problem", "problems")),
                problems == 0 ? clean : problems_found);
}
