#include "check/check_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/settings.h"
#include "check/findings.h"
#include "check/image_source.h"
#include "check/source_compare.h"
#include "check/tree_check.h"
#include "check/volume_check.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/run_state.h"

namespace {

constexpr char usage[] =
    "usage: torvex-check [-m] IMAGE [SOURCE]\n"
    "       torvex-check [-m] [-s N] DIRECTORY\n"
    "Checks that IMAGE is a clean ISO 9660 Level 1 volume that DOS can read;\n"
    "given SOURCE, also that it holds exactly the tree torvex reads from SOURCE.\n"
    "Given a DIRECTORY alone, lists every problem that would stop torvex from\n"
    "making an image of it, each with torvex's own message, then every name\n"
    "DOS could not open the entry by, and what torvex leaves out without a\n"
    "word; -m and -s N are torvex's own options. With an image, -m accepts\n"
    "the punctuation that DOS takes in names.\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "Exit status: 0 clean, 1 problems found, 2 the image or the tree cannot be\n"
    "read, or the command line is wrong.\n";

enum : int { clean = 0, problems_found = 1, unreadable = 2 };

void print(const std::vector<std::string>& lines, const char* prefix = "") {
  for (const std::string& line : lines) print_line(prefix + line);
}

// What the command line asks for.
struct request {
  enum { image, tree, help, version, wrong } what = image;
  std::vector<std::string> operands;
  uint16_t punctuation = 0;
  uint32_t ceiling = 0;
};

request only(decltype(request::what) what) {
  request r;
  r.what = what;
  return r;
}

request parse_arguments(int argc, char** argv) {
  // "--help" and "--version" ask for something only alone, as in torvex;
  // anywhere else they are options the tool does not know.
  switch (request_of(argc, argv)) {
    case line_request::help:
      return only(request::help);
    case line_request::version:
      return only(request::version);
    case line_request::usage:
    case line_request::run:
      break;
  }
  request r;
  bool sized = false;  // -s: only a tree check takes it
  reset_run_state();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-m") {
      r.punctuation = 1;
    } else if (argument.compare(0, 2, "-s") == 0) {
      try {
        i = take_size_option(argc, argv, i);  // torvex's own rules and messages
      } catch (const fatal_exit&) {
        return only(request::wrong);
      }
      r.ceiling = size_limit;
      sized = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return only(request::wrong);
    } else {
      r.operands.push_back(argument);
    }
  }
  if (r.operands.size() == 1 && (sized || names_a_tree(r.operands[0])))
    r.what = request::tree;
  else if (sized || r.operands.empty() || r.operands.size() > 2)
    r.what = request::wrong;
  return r;
}

// An image that cannot be opened at all is named with the reason.
bool opens(file_image_source& image, const std::string& path) {
  errno = 0;
  if (image.rewind()) return true;
  const char* reason = errno != 0 ? std::strerror(errno) : "not a file that can be read";
  std::fprintf(console_err, "cannot open %s: %s\n", path.c_str(), reason);
  return false;
}

// What the summary says of names with the bytes DOS takes that -m accepts: that
// -m took them, or that without it they are problems.
std::string punctuation_said(const image_check& check, bool punctuation) {
  if (check.punctuated == 0) return "";
  const std::string names = plural(check.punctuated, "name", "names");
  return punctuation ? ", " + names + " with punctuation, accepted by -m" : "; " + names + " with punctuation, which -m accepts";
}

int check_image_file(const std::vector<std::string>& operands, bool punctuation) {
  const std::string& image_path = operands[0];
  file_image_source image(image_path);
  if (!opens(image, image_path)) return unreadable;
  source_comparison compared;
  image_check check = operands.size() == 2 ? check_with_source(image, operands[1], image_path, compared, punctuation)
                                           : check_image(image, nullptr, punctuation);
  print(check.problems);
  if (!check.readable) return ending(image_path + ": cannot be checked", unreadable);
  std::size_t problems = check.problem_count;
  if (operands.size() == 2) {
    print(compared.problems);
    if (!compared.readable) {
      print(check.notes, "note: ");
      return ending(image_path + ": the source " + operands[1] + " cannot be read", unreadable);
    }
    problems += compared.problem_count;
  }
  print(check.notes, "note: ");
  if (!check.unchecked.empty()) return ending(image_path + ": cannot be checked in full: " + check.unchecked, unreadable);
  return ending(image_path + ": " + plural(check.volume_sectors, "sector", "sectors") + ", " +
                    plural(check.directories + 1, "directory", "directories") + ", " +
                    plural(check.files, "file", "files") + (operands.size() == 2 ? ", compared with the source" : "") +
                    (punctuation ? punctuation_said(check, true) : "") + ": " +
                    (problems == 0 ? "no problems" : plural(problems, "problem", "problems")) +
                    (punctuation ? "" : punctuation_said(check, false)),
                problems == 0 ? clean : problems_found);
}

}  // namespace

int run_torvex_check(int argc, char** argv) {
  request r = parse_arguments(argc, argv);
  switch (r.what) {
    case request::help:
      return show_usage(usage, true);
    case request::version:
      return show_version("torvex-check " TORVEX_VERSION);
    case request::wrong:
      return show_usage(usage, false);
    case request::tree:
      return check_tree(r.operands[0], r.punctuation, r.ceiling);
    case request::image:
      break;
  }
  return check_image_file(r.operands, r.punctuation != 0);
}
