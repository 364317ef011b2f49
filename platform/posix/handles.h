// What each handle that the POSIX services give out stands for. A handle
// is the number of the descriptor it holds in the run's table, so handles
// reach 32767, the largest a DOS handle can be; a file checked and not
// opened has the number of a stand-in that the services hold.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_services.h"

enum class handle_kind : uint8_t {
  none,  // not given out, or closed
  // The run's own descriptor: the image, or a source file opened while no
  // files are opened ahead. The run closes it and tells the result.
  own,
  // A source file of the writing pass while files are opened ahead, handed
  // over by a worker or opened by the run in its turn. Its close may go to a
  // worker, and never fails.
  from_plan,
  // A source file that the scan found empty, checked and not opened: it
  // reads as at its end. Its handle is the services' stand-in descriptor,
  // which its close leaves open.
  checked,
};

struct handle_record {
  handle_kind kind = handle_kind::none;
  bool to_block = false;  // left non-blocking by open_source: set to block before the first read
};

class handle_table {
 public:
  void add(dos_handle handle, handle_record record) {
    auto at = static_cast<std::size_t>(handle);
    if (at >= records_.size()) records_.resize(at + 1);
    records_[at] = record;
  }
  // What the handle stands for: kind none for one not given out.
  handle_record find(dos_handle handle) const {
    auto at = static_cast<std::size_t>(handle);
    return handle >= 0 && at < records_.size() ? records_[at] : handle_record{};
  }
  void set_to_block(dos_handle handle) { records_[static_cast<std::size_t>(handle)].to_block = false; }
  // The record of a handle being closed, which is free from now on.
  handle_record remove(dos_handle handle) {
    handle_record record = find(handle);
    if (record.kind != handle_kind::none) records_[static_cast<std::size_t>(handle)] = {};
    return record;
  }
  void clear() { records_.clear(); }

 private:
  std::vector<handle_record> records_;  // by handle
};
