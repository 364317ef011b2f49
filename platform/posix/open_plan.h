// The files that the writing pass will open, opened ahead by the workers in
// the order that the run gave at the end of its scan, up to a window's width
// ahead of the file the run takes, and handed to the run. Each is opened as
// the run opens it (open_source), so what the run is handed is what its own
// open would have given; a file that failed to open ahead, or that the run
// asks for out of that order, is opened by the run itself. A file that the
// scan found empty is read for nothing, so it is only checked, never opened
// (check_empty_source), ahead or by the run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_services.h"
#include "platform/posix/listing.h"
#include "platform/posix/slot.h"
#include "platform/posix/workers.h"

// A source file as the writing pass needs it. One with data is opened for
// reading without waiting (a FIFO put in its place would block), checked to
// be a regular file, then set to block again. A file empty when opened is
// most often never read, so it is left as it is, non-blocking, for whoever
// reads it to set it to block first. One that the scan found empty is not
// opened: checked, it has no descriptor (fd -1, checked true). fd is -1 and
// checked false when it can be neither opened nor checked.
struct source_file {
  int fd = -1;
  bool non_blocking = false;
  bool checked = false;
};
source_file open_source(int directory, const char* name);
// For a file that the scan found empty, what an open would have told of it
// without a descriptor: that the name still leads to a regular file, and
// that the reader may read it, by the scan's own rule.
source_file check_empty_source(int directory, const char* name, const reader& reader);
// Sets a descriptor that open_source left non-blocking to block.
bool set_to_block(int fd);

class open_plan {
 public:
  open_plan(worker_pool& workers, const reader& reader) : workers_(workers), reader_(reader) {}
  open_plan(const open_plan&) = delete;
  open_plan& operator=(const open_plan&) = delete;
  ~open_plan() { end(); }

  // The narrowest window worth opening files ahead in, and how many files
  // the run has finished with may wait for a worker to close them.
  static constexpr std::size_t least_window = 32;
  static constexpr std::size_t most_closing = 64;

  // The order of the writing pass; at most window files with data lie open
  // ahead of the one the run takes. Nothing is done ahead without workers,
  // or in a window narrower than least_window; the order still tells which
  // files the scan found empty.
  void start(file_order order, std::size_t window);
  // Whether a plan was started and not given up: the files the run opens
  // meanwhile are closed through close_later.
  bool running() const { return plan_ != nullptr; }
  // What was made ahead of the file at path, if it is the next one of the
  // order: opened or checked by a worker, if that went well; else neither,
  // and the run opens or checks it itself, as listed_empty says.
  struct taken_file {
    source_file file;
    bool listed_empty = false;  // the next of the order, found empty by the scan
  };
  taken_file take(const char* path);
  // Closes a source file the run has finished with, most often later, by a
  // worker.
  void close_later(int fd);
  // Everything opened ahead and not taken is closed, and so is everything
  // waiting to be closed.
  void end();

 private:
  // How much goes to a worker at once, since waking one costs more than
  // opening a file: a batch of files to open or check costs up to
  // batch_cost, a file opened open_cost and one checked 1 (an open takes
  // four system calls, its close among them, and a check one), so 32 files
  // opened or 128 checked; a batch of files to close holds close_batch_size.
  static constexpr std::size_t batch_cost = 128;
  static constexpr std::size_t open_cost = 4;
  static constexpr std::size_t close_batch_size = 32;
  static_assert(least_window * open_cost >= batch_cost, "a batch of files opened fits the narrowest window");
  // How far ahead of the run's own turn its files are opened or checked,
  // with data or not: room for a batch for each of four workers.
  static constexpr std::size_t most_ahead = 4 * batch_cost;

  // A file of the order: its directory's place in the order, and its own
  // place in that directory. One past the last file is {order.size(), 0}.
  struct order_place {
    uint32_t directory = 0;
    uint32_t file = 0;
  };
  using slot = ahead_slot<source_file>;
  // Shared with the workers, which may still hold it after the plan ends.
  struct plan {
    file_order order;
    std::vector<std::size_t> first;  // by directory of the order, the place of its first file; last, the count
    std::vector<uint32_t> with_data_before;  // by place, how many files before it the scan found not empty; last, all
    std::unique_ptr<slot[]> slots;   // one per file, in the order

    std::size_t files() const { return first.back(); }
    // Where a file's slot lies among all the files.
    std::size_t place_of(order_place at) const { return first[at.directory] + at.file; }
    slot& slot_of(order_place at) { return slots[place_of(at)]; }
    bool listed_empty(order_place at) const { return order[at.directory].sizes[at.file] == 0; }
    // The file after `at`, or after the directories before it that hold none.
    order_place next_after(order_place at) const;
    order_place skip_empty(order_place at) const;
  };
  using batch = std::vector<order_place>;  // next to each other in the order

  void make_plan(file_order order, std::size_t window);
  static void open_ahead(plan& p, const batch& files, const reader& reader);
  void send_ahead();
  void send_closes();

  worker_pool& workers_;
  const reader& reader_;  // the run's, which outlives its workers
  std::shared_ptr<plan> plan_;
  std::size_t window_ = 0;
  order_place next_;  // the file the run takes next
  order_place sent_;  // the first file not yet sent to the workers
  std::vector<int> closes_;  // finished with, to go to a worker
  // Files sent to the workers to close, which the run closes itself if no
  // worker claimed them before the workers stopped. They wait to be closed,
  // and count so, until the worker that claimed them has closed them all.
  struct close_batch {
    std::atomic<bool> claimed{false};
    std::atomic<bool> closed{false};
    std::vector<int> fds;
  };
  std::vector<std::shared_ptr<close_batch>> closing_;
};
