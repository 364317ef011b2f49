// Runs the tool in this process and captures what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/console.h"
#include "platform/memory/memory_services.h"

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Everything written to the stream so far, read back without disturbing it:
// later writes still go to its end.
std::string stream_text(std::FILE* f);

// Everything printed on the console streams while the object lives; the
// streams they had before are put back when it goes.
class console_capture {
 public:
  console_capture();
  ~console_capture();
  console_capture(const console_capture&) = delete;
  console_capture& operator=(const console_capture&) = delete;
  // What the run printed, the progress figures still on their way included.
  std::string out() const {
    settle_console();
    return stream_text(out_);
  }
  std::string err() const { return stream_text(err_); }

 private:
  std::FILE* saved_out_;
  std::FILE* saved_err_;
  std::FILE* out_;
  std::FILE* err_;
};

// One whole run with these arguments (the program name is added), through
// the given services; nullptr means the host's.
run_result run_tool(const std::vector<std::string>& arguments, file_services* services);
// The same for torvex-check.
run_result run_check_tool(const std::vector<std::string>& arguments, file_services* services);

// Counts the blocks that allocate_block hands out, and can refuse
// the n-th one; installed for the life of the object.
class allocation_watch {
 public:
  explicit allocation_watch(long fail_at = -1);
  ~allocation_watch();
  allocation_watch(const allocation_watch&) = delete;
  allocation_watch& operator=(const allocation_watch&) = delete;
  long allocations() const;
};
