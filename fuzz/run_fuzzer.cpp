// libFuzzer target: the input bytes become a command line, an in-memory
// source tree (any names that a DOS search could yield, attributes, dates,
// sizes and contents, nested deeper than the tool allows) and a fault, and
// one whole run of the tool is made from them. Every run must either make an
// image that our checker accepts, whose files hold exactly their contents,
// or end through fatal with a message; in both cases with nothing left open
// and all memory released. The checker is torvex-check's: it may report only
// the names that -m let through and the dates that the input made invalid.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "image/stream.h"
#include "image/volume.h"
#include "platform/dos_name.h"
#include "platform/file_services.h"
#include "platform/memory_services.h"
#include "run/console.h"
#include "run/driver.h"
#include "support/image_bytes.h"
#include "tree/tree_node.h"

namespace {

constexpr int deepest = 10;                 // past the tool's limit of 8 levels
constexpr std::size_t most_entries = 120;
constexpr std::size_t most_content = 200000;  // bytes over all files
constexpr char stamp_name[] = "~Y$'KOR$.3K&";

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "run_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    c = static_cast<char>(dos_upper(static_cast<unsigned char>(c)));
  return result;
}

// Turns input bytes into a tree in the services, and remembers what a
// correct image made of it holds.
class tree_maker {
 public:
  tree_maker(FuzzedDataProvider& in, memory_file_services& services) : in_(in), services_(services) {}

  void make(const std::string& path, int level, const std::string& iso_path, bool taken) {
    std::set<std::string> names;  // one directory never holds two names equal but for case
    const int count = level >= deepest ? 0 : in_.ConsumeIntegralInRange<int>(0, 7);
    for (int i = 0; i < count && entries_ < most_entries && in_.remaining_bytes() > 0; ++i) {
      const int kind = in_.ConsumeIntegralInRange<int>(0, 15);
      std::string name = kind == 15 ? std::string(stamp_name) : make_name();
      if (!names.insert(upper(name)).second) continue;
      ++entries_;
      auto attribute = static_cast<uint8_t>(in_.ConsumeBool() ? in_.ConsumeIntegral<uint8_t>() & 0x3f : 0);
      const auto date = in_.ConsumeIntegral<uint16_t>();
      const auto time = in_.ConsumeIntegral<uint16_t>();
      const std::string child = path + "/" + name;
      if (kind >= 10 && kind <= 13) {  // a directory
        attribute = static_cast<uint8_t>(attribute | attr_directory);
        services_.add_directory(child, attribute, date, time);
        const bool child_taken = taken && mask_selects(attr_directory, attribute);
        const std::string child_iso = iso_path + upper(name);
        if (child_taken) expected_[child_iso] = directory_mark;
        make(child, level + 1, child_iso + "/", child_taken);
      } else if (kind == 14) {  // neither file nor directory to the reader
        services_.add_bare_entry(child, attribute, date, time);
      } else {
        attribute = static_cast<uint8_t>(attribute & ~attr_directory);
        std::string contents = make_contents();
        services_.add_file(child, contents, attribute, date, time);
        files_.emplace_back(child, contents);
        if (taken && mask_selects(attr_hidden, attribute) && upper(name) != stamp_name) {
          std::string id = upper(name);
          expected_[iso_path + id + ";1"] = contents;
        }
      }
    }
  }

  static constexpr const char* directory_mark = "\x01(directory)";
  std::map<std::string, std::string> expected_;  // ISO path -> contents, or the mark
  std::vector<std::pair<std::string, std::string>> files_;  // services path and contents

 private:
  // Mostly plain letters and digits, so that many runs get past the naming
  // rules, and any other byte that an 8.3 name can hold.
  char name_byte() {
    const auto b = in_.ConsumeIntegral<uint8_t>();
    static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_abcdefghijklmnopqrstuvwxyz";
    if (b < 200) return plain[b % (sizeof plain - 1)];
    const auto raw = static_cast<char>(in_.ConsumeIntegral<uint8_t>());
    return raw == '\0' || raw == '.' || raw == '/' ? '~' : raw;
  }

  std::string make_name() {
    std::string name;
    const int base = in_.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < base; ++i) name += name_byte();
    const int ext = in_.ConsumeIntegralInRange<int>(0, 3);
    if (ext > 0) name += '.';
    for (int i = 0; i < ext; ++i) name += name_byte();
    return name;
  }

  std::string make_contents() {
    std::size_t length = 0;
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: length = 0; break;
      case 1: length = in_.ConsumeIntegralInRange<std::size_t>(1, 4096); break;
      case 2: length = in_.ConsumeIntegralInRange<std::size_t>(1, 70000); break;
      default: length = 2048 * in_.ConsumeIntegralInRange<std::size_t>(1, 9); break;  // whole sectors
    }
    if (length > most_content - content_) length = most_content - content_;
    content_ += length;
    const auto seed = in_.ConsumeIntegral<uint8_t>();
    std::string contents(length, '\0');
    for (std::size_t i = 0; i < length; ++i) contents[i] = static_cast<char>((i * 31 + i / 2048 + seed) & 0xff);
    return contents;
  }

  FuzzedDataProvider& in_;
  memory_file_services& services_;
  std::size_t entries_ = 0;
  std::size_t content_ = 0;
};

std::string argument(FuzzedDataProvider& in, std::size_t most) {
  std::string text = in.ConsumeRandomLengthString(most);
  for (char& c : text)
    if (c == '\0') c = ' ';  // an argument cannot hold a NUL
  return text;
}

std::FILE* null_out() {
  static std::FILE* out = std::fopen("/dev/null", "w");
  return out;
}

std::FILE* error_stream() {
  static std::FILE* err = std::tmpfile();
  return err;
}

std::string take_error_text() {
  std::FILE* err = error_stream();
  std::fflush(err);
  std::string text;
  std::rewind(err);
  char chunk[1024];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, err)) > 0) text.append(chunk, got);
  std::rewind(err);
  if (::ftruncate(::fileno(err), 0) != 0) fail("cannot empty the error stream");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // The command line: options before or after the triple, a size option in
  // either form, any label, and now and then one stray argument.
  const auto flags = in.ConsumeIntegral<uint8_t>();
  std::vector<std::string> options;
  if (flags & 0x01) options.push_back("-q");
  if (flags & 0x02) options.push_back("-v");
  if (flags & 0x04) options.push_back("-p");
  if (flags & 0x08) options.push_back("-m");
  if (flags & 0x10) {
    std::string number = std::to_string(in.ConsumeIntegralInRange<uint32_t>(0, 1000));
    if (flags & 0x40) {
      options.push_back("-s" + number);
    } else {
      options.push_back("-s");
      options.push_back(number);
    }
  }
  std::vector<std::string> words = {"torvex"};
  const std::vector<std::string> triple = {"src", argument(in, 40), "IMG"};
  if (flags & 0x20) {
    words.insert(words.end(), triple.begin(), triple.end());
    words.insert(words.end(), options.begin(), options.end());
  } else {
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), triple.begin(), triple.end());
  }
  if (flags & 0x80) words.push_back(argument(in, 12));

  // A fault, chosen now and aimed once the tree is known.
  const int fault = in.ConsumeIntegralInRange<int>(0, 15);
  const auto fault_where = in.ConsumeIntegral<uint32_t>();
  const auto fault_amount = in.ConsumeIntegral<uint32_t>();

  memory_file_services services;
  services.add_directory("src");
  tree_maker tree(in, services);
  tree.make("src", 1, "", true);

  if (!tree.files_.empty()) {
    const std::string target = tree.files_[fault_where % tree.files_.size()].first;
    const std::string& contents = tree.files_[fault_where % tree.files_.size()].second;
    switch (fault) {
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
  switch (fault) {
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
  const std::string err = take_error_text();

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
