// libFuzzer target: the trees that run_fuzzer makes of its input, with its
// -m and its -s when torvex takes that, checked by torvex-check DIRECTORY
// and made by torvex through the in-memory file services. The two must
// agree on the verdict, whether torvex makes the image; a refused tree's
// first line must hold torvex's own message, and every line must name an
// entry of the tree or the tree itself, the names DOS could not open the
// entry by among them; once every entry named is taken out, torvex must not
// refuse the tree (with no ceiling, when the check named the tree itself);
// a tree torvex makes must get torvex's own summary, after what DOS could
// not open. Both leave nothing open and all memory released.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/console.h"
#include "check/check_run.h"
#include "fuzzed_run.h"
#include "image/stream.h"
#include "platform/file_services.h"
#include "platform/memory/memory_services.h"
#include "run/driver.h"
#include "support/output_lines.h"
#include "tree/tree_node.h"

namespace {

constexpr char made_line[] = "CD-ROM image made successfully\n";

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "tree_check_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

std::FILE* captured(int which) {
  static std::FILE* streams[2] = {std::tmpfile(), std::tmpfile()};
  return streams[which];
}

struct printed {
  int status;
  std::string out;
  std::string err;
};

// One run of either program through the services, both streams captured.
printed run(int (*program)(int, char**), std::vector<std::string> words, memory_file_services& services) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  console_out = captured(0);
  console_err = captured(1);
  use_file_services(&services);
  const int status = program(static_cast<int>(words.size()), argv.data());
  use_file_services(nullptr);
  console_out = stdout;
  console_err = stderr;
  printed result{status, take_text(captured(0)), take_text(captured(1))};
  if (services.open_handles() != 0) fail("a handle was left open");
  if (root.next_alloc != nullptr || out_buffer != nullptr) fail("memory kept after the run");
  return result;
}

// The path a refusal line begins with: the longest of the tree's paths
// that it begins with, followed by ": ", as the check prints it.
std::string path_named(const std::string& line, const std::set<std::string>& paths) {
  std::string named;
  for (const std::string& path : paths) {
    const std::string shown = escaped(path) + ": ";
    if (line.compare(0, shown.size(), shown) == 0 && path.size() > named.size()) named = path;
  }
  if (named.empty()) fail("a refusal names no entry of the tree:", line);
  return named;
}

// Whether the line names what DOS could not open by its name, which torvex
// takes.
bool dos_name_line(const std::string& line) {
  for (const char* end : {"which DOS opens in place of the file", "which DOS opens in place of the directory",
                          "which DOS cannot name", "which DOS does not take in a name",
                          "another entry's name; one of the two cannot be opened"}) {
    const std::string text = end;
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
  }
  return false;
}

constexpr char dos_only_ending[] = ": torvex would make the image, but DOS could not open every entry by its name";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzzed_command command = take_command(in);
  memory_file_services services;
  services.add_directory("src");
  tree_maker tree(in, services);
  tree.make("src", 1, "", true);

  // torvex's own refusals of a command line are not the tree's.
  std::vector<std::string> options;
  if (command.punctuation) options.push_back("-m");
  const bool ceiling = command.size_given && command.size_megabytes >= 1 && command.size_megabytes <= 800;
  if (ceiling) options.insert(options.end(), {"-s", std::to_string(command.size_megabytes)});

  std::vector<std::string> check_words = {"torvex-check"};
  check_words.insert(check_words.end(), options.begin(), options.end());
  check_words.push_back("src/");
  std::vector<std::string> torvex_words = {"torvex"};
  torvex_words.insert(torvex_words.end(), options.begin(), options.end());
  torvex_words.insert(torvex_words.end(), {"src", "LABEL", "IMG"});
  const printed check = run(run_torvex_check, check_words, services);
  const printed torvex = run(run_torvex, torvex_words, services);
  // An entry that the search takes for a file but that no open finds (a
  // bare entry) fails the writing pass, after the image is created: torvex
  // did not refuse the tree, which is all the check can tell.
  const bool torvex_refused = torvex.status != 0 && services.written.count("IMG") == 0;

  if (!check.err.empty()) fail("the check printed on the error stream:", check.err);
  const std::vector<std::string> lines = lines_of(check.out);
  if (lines.empty()) fail("the check printed nothing");
  const std::string& last = lines.back();
  const bool dos_only = last.size() >= sizeof dos_only_ending - 1 &&
                        last.compare(last.size() - (sizeof dos_only_ending - 1), std::string::npos, dos_only_ending) == 0;
  if ((check.status != 0 && !dos_only) != torvex_refused)
    fail("the verdicts differ:", check.out + "torvex: " + torvex.err);
  const std::vector<std::string> refusals = problem_lines(check.out);
  std::set<std::string> paths = tree.paths();
  paths.insert("src");

  if (check.status == 0 || dos_only) {
    // What DOS could not open comes first, each naming an entry; the lines
    // after it, but for the notes and the closing line, are torvex's summary.
    std::string summary;
    std::size_t at = 0;
    for (; at < refusals.size() && dos_name_line(refusals[at]); ++at) path_named(refusals[at], paths);
    if ((at > 0) != dos_only || (dos_only && check.status != 1)) fail("the closing line says otherwise:", check.out);
    for (; at < refusals.size(); ++at) summary += refusals[at] + "\n";
    if (summary != torvex.out.substr(0, torvex.out.find(made_line)))
      fail("the summary differs from torvex's:", check.out + "torvex:\n" + torvex.out);
    return 0;
  }
  if (check.status != 1) fail("exit status", std::to_string(check.status));
  if (refusals.empty()) fail("refused without a refusal:", check.out);
  const std::string message = lines_of(torvex.err).front();
  const std::string& first = lines.front();
  if (first.size() < message.size() + 2 || first.compare(first.size() - message.size() - 2, std::string::npos,
                                                         ": " + message) != 0)
    fail("the first line is not torvex's message:", first + " / torvex: " + message);

  std::set<std::string> named;
  for (const std::string& line : refusals) named.insert(path_named(line, paths));
  memory_file_services mended;
  tree.make_again(mended, [&named](const std::string& path) { return named.count(path) != 0; });
  std::vector<std::string> again = {"torvex"};
  if (command.punctuation) again.push_back("-m");
  if (ceiling && named.count("src") == 0) again.insert(again.end(), {"-s", std::to_string(command.size_megabytes)});
  again.insert(again.end(), {"src", "LABEL", "IMG"});
  const printed made = run(run_torvex, again, mended);
  if (made.status != 0 && mended.written.count("IMG") == 0)
    fail("torvex refuses the tree without what the check named:", check.out + "torvex: " + made.err);
  return 0;
}
