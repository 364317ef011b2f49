#include "platform/posix/work_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "platform/posix/calls.h"

namespace {

// Beyond four workers, on a tree of many empty files, the processor time
// that each one more costs is more than the time it saves: six take a tenth
// less time than four, for a twentieth more processor time.
constexpr unsigned most_workers = 4;
constexpr std::size_t most_files_ahead = 256;
// The run's own descriptors, beside those open before it: the image, the
// directory it reads or opens files in, the file it copies, the copy pipe,
// and the stand-in that the handle of a file checked and not opened holds.
constexpr std::size_t run_descriptors = 6;
// A worker holds a directory, and a file in it that it is opening, at a time.
constexpr std::size_t worker_descriptors = 2;

}  // namespace

std::size_t free_descriptors() {
  constexpr std::size_t plenty = 4096;
  struct rlimit limit {};
  if (posix_calls.getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= plenty) return plenty;
  std::size_t free = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
    if (posix_calls.fcntl(fd, F_GETFD, 0) < 0) ++free;
  return free;
}

// One worker fewer than the processors the process may use, so that the run
// keeps one; what every worker may hold comes out of what the run leaves free.
work_ahead::work_ahead(const reader& reader) : listings(workers, reader), plan(workers, reader) {
  unsigned wanted = workers_to_start(most_workers);
  std::size_t free = free_descriptors();
  free = free > run_descriptors ? free - run_descriptors : 0;
  if (free < wanted * worker_descriptors) wanted = 0;
  unsigned started = workers.start(wanted);
  free_for_files_ = free - started * worker_descriptors;
}

// The workers go first: nothing they hold outlives them, and no job of
// theirs reads the plan or the listings as they end.
work_ahead::~work_ahead() {
  workers.stop();
  plan.end();
}

// The files open ahead lie in the run's table beside those waiting to be
// closed; where there is no room for them, the plan still tells the run
// which files the scan found empty.
void work_ahead::end_scan(file_order order) {
  std::size_t window = 0;
  if (workers.available() && free_for_files_ >= open_plan::most_closing + open_plan::least_window)
    window = std::min(most_files_ahead, free_for_files_ - open_plan::most_closing);
  plan.start(std::move(order), window);
}
