// The files that the writing pass will open, opened ahead by the workers in
// the order that the run gave at the end of its scan, a window's width
// ahead of the file the run takes. Each is opened as the run opens it
// (open_source), so what the run is handed is what its own open would have
// given; a file that failed to open ahead, or that the run asks for out of
// that order, is opened by the run itself.
//
// A file that the run will read is opened by the sharing crew and handed to
// the run. A file that it will read nothing of, since the scan found it
// empty, is opened by the apart crew and closed again: the run is told that
// it was checked, a regular file and empty still, which is all that its own
// open would have told it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ahead.h"
#include "platform/file_services.h"

// A source file opened for reading, as the writing pass needs it: opened
// without waiting (a FIFO put in its place would block), a regular file,
// then set to block again. A file empty when opened is most often never
// read, so it is left as it is, non-blocking, for whoever reads it to set
// it to block first. fd is -1 when it cannot be opened.
struct source_file {
  int fd = -1;
  bool non_blocking = false;
  bool checked = false;  // opened and closed again ahead: a regular file, empty
};
source_file open_source(int directory, const char* name);
// Sets a descriptor that open_source left non-blocking to block.
bool set_to_block(int fd);

class open_plan {
 public:
  open_plan() = default;
  open_plan(const open_plan&) = delete;
  open_plan& operator=(const open_plan&) = delete;
  ~open_plan() { forget(); }

  // The narrowest window worth opening files ahead in, and how many files
  // the run has finished with may wait for a worker to close them.
  static constexpr std::size_t least_window = 32;
  static constexpr std::size_t most_closing = 64;

  // The order of the writing pass; at most window files lie open or
  // checked ahead of the one the run takes. Nothing is done ahead of a file
  // without workers of its crew.
  void start(file_order order, std::size_t window);
  // The file at path opened or checked by a worker, if it is the next one
  // of the order and that went well; else fd -1, not checked, and the run
  // opens it itself.
  source_file take(const char* path);
  // Notes a file the run opened itself, for release.
  void opened_by_run(int fd);
  // Closes a file the run opened, most often later, by a worker; false when
  // fd is not one that open_read handed out.
  bool release(int fd);
  // Everything opened ahead and not taken is closed, and so is everything
  // released.
  void forget();

 private:
  using slot = ahead_slot<source_file>;
  // Shared with the workers, which may still hold it after a forget.
  struct plan {
    file_order order;
    std::vector<std::size_t> first;  // beside order: the place of its first file in the whole plan
    std::unique_ptr<slot[]> slots;   // one per file, in plan order
    std::size_t files = 0;
  };

  // How many files go to a worker at once: waking one costs more than
  // opening a file.
  static constexpr std::size_t batch_size = least_window;
  // Files next to each other in the order: their directory, and place there.
  using run_of_files = std::vector<std::pair<uint32_t, uint32_t>>;

  void make_plan(file_order order, std::size_t window);
  static void open_ahead(plan& p, const run_of_files& files);
  static void check_ahead(plan& p, const run_of_files& files);
  void send_up_to(std::size_t end);
  void send_closes();

  std::shared_ptr<plan> plan_;
  std::size_t window_ = 0;
  std::size_t directory_ = 0, file_ = 0;  // the next file of the order
  std::size_t next_ = 0;                  // its place in the plan
  std::size_t sent_ = 0;                  // places [0, sent_) have gone to the workers
  std::size_t send_directory_ = 0, send_file_ = 0;  // where place sent_ lies
  std::vector<bool> handed_out_;                   // by descriptor: a source file the run holds
  std::vector<int> closes_;                        // released, to go to a worker
  // Released files sent to the workers, which the run closes itself if no
  // worker claimed them before the workers stopped.
  struct close_batch {
    std::atomic<bool> claimed{false};
    std::vector<int> fds;
  };
  std::vector<std::shared_ptr<close_batch>> closing_;
};
