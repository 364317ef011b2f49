// libFuzzer target: the input bytes become a command line, an in-memory
// source tree (any names that a DOS search could yield, attributes, dates,
// sizes and contents, nested deeper than the tool allows) and a fault, and
// one whole run of the tool is made from them. Every run must either make an
// image that our checker accepts, whose files hold exactly their contents,
// or end through fatal with a message; in both cases with nothing left open
// and all memory released. The checker is torvex-check's: it may report only
// the names that -m let through and the dates that the input made invalid.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "fuzzed_run.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/file_services.h"
#include "platform/memory/memory_services.h"
#include "run/driver.h"
#include "support/image_bytes.h"
#include "tree/tree_node.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "run_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

std::FILE* null_out() {
  static std::FILE* out = std::fopen("/dev/null", "w");
  return out;
}

std::FILE* error_stream() {
  static std::FILE* err = std::tmpfile();
  return err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzzed_command command = take_command(in);
  std::vector<std::string>& words = command.words;
  const uint32_t fault_where = command.fault_where;
  const uint32_t fault_amount = command.fault_amount;

  memory_file_services services;
  services.add_directory("src");
  tree_maker tree(in, services);
  tree.make("src", 1, "", true);

  if (!tree.files_.empty()) {
    const std::string target = tree.files_[fault_where % tree.files_.size()].first;
    const std::string& contents = tree.files_[fault_where % tree.files_.size()].second;
    switch (command.fault) {
      case 1: services.on_create = [&services, target] { services.remove_contents(target); }; break;
      case 2:  // shrunk since the scan to half its length
        services.on_create = [&services, target, shrunk = contents.substr(0, contents.size() / 2)] {
          services.set_contents(target, shrunk);
        };
        break;
      case 3:
        // Grown since the scan: the image keeps the size that was recorded.
        services.on_create = [&services, target, grown = contents + std::string(3000, 'G')] {
          services.set_contents(target, grown);
        };
        break;
      case 4: services.read_error_at[target] = fault_amount % 80000; break;
      default: break;
    }
  }
  switch (command.fault) {
    case 5: services.write_capacity = fault_amount % 600000; break;
    case 6: services.fail_create = true; break;
    case 7: services.fail_close = true; break;
    default: break;
  }
  // Half the runs on a host that copies whole blocks itself, some of them on
  // one that stops copying part way; the spare top bits leave the seeds'
  // meaning as it was.
  services.copies = (fault_where >> 31) != 0;
  if (((fault_where >> 30) & 1) != 0) services.copy_budget = fault_amount % 400000;

  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  console_out = null_out();
  console_err = error_stream();
  use_file_services(&services);
  const int status = run_torvex(static_cast<int>(words.size()), argv.data());
  use_file_services(nullptr);
  console_out = stdout;
  console_err = stderr;
  const std::string err = take_text(error_stream());

  if (services.open_handles() != 0) fail("a handle was left open");
  if (image_handle != -1) fail("image_handle still set");
  if (root.next_alloc != nullptr || out_buffer != nullptr) fail("memory kept after the run");

  if (status == 1) {
    if (err.empty() || err.back() != '\n') fail("status 1 without a message", err);
    return 0;
  }
  if (status != 0) fail("exit status", std::to_string(status));
  if (!err.empty()) fail("a message on success", err);

  const std::string& image = services.written["IMG"];
  if (image.size() != std::size_t{volume_sectors} * 2048) fail("image length differs from the volume size");
  image_listing check = check_image_bytes(image);
  // Names that -m let through and dates the input made invalid are the
  // image's to report; nothing else is.
  if (!check.readable) fail("the image cannot be read");
  for (const std::string& problem : check.problems)
    if (!is_character_finding(problem) && !is_date_finding(problem)) fail("checker:", problem);
  if (check.entries.size() != tree.expected_.size())
    fail("entry count", std::to_string(check.entries.size()) + " vs " + std::to_string(tree.expected_.size()));
  for (const image_entry& entry : check.entries) {
    auto it = tree.expected_.find(entry.path);
    if (it == tree.expected_.end()) fail("unexpected entry", entry.path);
    if (entry.directory != (it->second == tree_maker::directory_mark)) fail("kind differs", entry.path);
    if (!entry.directory && file_data(image, entry) != it->second) fail("file data differs", entry.path);
  }
  return 0;
}
