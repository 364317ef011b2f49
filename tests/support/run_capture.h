// Runs the tool in this process and captures what it prints.
#pragma once

#include <string>
#include <vector>

#include "platform/memory_services.h"

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// One whole run with these arguments (the program name is added), through
// the given services; nullptr means the host's.
run_result run_tool(const std::vector<std::string>& arguments, file_services* services);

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
