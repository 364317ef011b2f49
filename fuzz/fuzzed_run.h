// What the fuzz targets that run the tool make of their input bytes, in
// this order: a command line, a fault, and an in-memory source tree "src"
// (any names that a DOS search could yield, attributes, dates, sizes and
// contents, nested deeper than the tool allows). run_fuzzer and
// tree_check_fuzzer read the same bytes the same way, so each one's inputs
// are seeds for the other.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory/memory_services.h"

// The command line, options before or after the triple "src LABEL IMG", a
// size option in either form, any label, and now and then one stray
// argument; then the fault, chosen now and aimed once the tree is known.
struct fuzzed_command {
  std::vector<std::string> words;  // "torvex" first
  bool punctuation = false;        // -m is among the words
  bool size_given = false;         // so is -s with size_megabytes
  uint32_t size_megabytes = 0;     // 0 to 1000, refused outside 1 to 800
  int fault = 0;
  uint32_t fault_where = 0;
  uint32_t fault_amount = 0;
};

fuzzed_command take_command(FuzzedDataProvider& in);

// Turns input bytes into a tree in the services, and remembers what a
// correct image made of it holds and every entry it added, so that the
// tree can be made again without some of them.
class tree_maker {
 public:
  tree_maker(FuzzedDataProvider& in, memory_file_services& services) : in_(in), services_(services) {}

  // The entries of the directory at path (already added), at this level
  // (the source directory has 1); iso_path is its path in the image and
  // taken whether the scan takes it.
  void make(const std::string& path, int level, const std::string& iso_path, bool taken);

  // Adds the whole tree again, the source directory first, to other
  // services, but each entry that kept_out holds and everything beneath it.
  void make_again(memory_file_services& services, const std::function<bool(const std::string&)>& kept_out) const;
  // The path of every entry added, the source directory's not among them.
  std::set<std::string> paths() const;

  static constexpr const char* directory_mark = "\x01(directory)";
  std::map<std::string, std::string> expected_;  // ISO path -> contents, or the mark
  std::vector<std::pair<std::string, std::string>> files_;  // services path and contents

 private:
  enum class kind : uint8_t { directory, file, bare };
  struct made_entry {
    std::string path;
    kind what;
    uint8_t attribute;
    uint16_t date;
    uint16_t time;
    std::string contents;
  };

  char name_byte();
  std::string make_name();
  std::string make_contents();

  FuzzedDataProvider& in_;
  memory_file_services& services_;
  std::vector<made_entry> made_;  // in the order added, each directory before what it holds
  std::size_t content_ = 0;
};

// The text written to the stream since it was last taken; the stream is
// emptied for the next input.
std::string take_text(std::FILE* stream);
