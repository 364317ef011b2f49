// The work done ahead of one run on a few worker threads. The host services
// read the directories that the scan is about to enter, and open or check the
// files that the writing pass is about to copy, while the run goes on; each
// such system call waits on the kernel, and several wait side by side. What the
// run sees is the same as without them: a failure met ahead is met again by
// the run itself before it counts.
//
// The words used for it here and in the files it is made of:
//   - worker: a thread of the run's worker_pool, one fewer than the
//     processors the process may use, at most four. Workers share the run's
//     descriptor table, so what one opens the run can be handed.
//   - job: what a worker is sent to do; a directory to read, a batch of
//     files to open or check, a batch of files to close.
//   - slot: where one result (a directory read, a file opened or checked) waits between
//     the worker that makes it and the run that takes it (slot.h). Whoever
//     claims a slot first makes its value; the run may also give it up.
//   - window: how many files of the writing order may lie open ahead of the
//     one the run takes, out of what the limit on open files leaves free; a
//     file that the scan found empty is checked, not opened, and holds none.
//   - batch: files next to each other in the writing order, sent to one
//     worker at once, since waking a worker costs more than opening a file;
//     and the files the run has finished with, sent to one worker to close.
//
// Who owns each descriptor:
//   - a directory that a worker reads or opens files in is the worker's,
//     from its open to its close within the job;
//   - a file that a worker opens ahead is the worker's until its slot is
//     finished; then the slot's, until the run takes it, or until the run
//     gives the slot up, and then closes it; if the run gave the slot up
//     while the worker was at it, the worker closes it;
//   - a file the run has taken is the run's, under a handle (handles.h),
//     until close_handle; then the open plan's, waiting in a batch to be
//     closed, until a worker claims the batch, or the plan's end closes what
//     no worker claimed;
//   - the directory of the run's own last open, the image, and the stand-in
//     that the handle of a file checked and not opened holds are the
//     services'; the copy pipe's two ends are the copy_pipe's.
//
// All of it belongs to one run: made when the run begins and ended, workers
// joined first, when it ends, so nothing of one run goes on into the next.
#pragma once

#include <cstddef>

#include "platform/file_services.h"
#include "platform/posix/kernel_copy.h"
#include "platform/posix/listing.h"
#include "platform/posix/listings_ahead.h"
#include "platform/posix/open_plan.h"
#include "platform/posix/workers.h"

// How many of the descriptors the process may open are still free (4096
// stands for more).
std::size_t free_descriptors();

class work_ahead {
 public:
  // Starts as many workers as the processors, the limit on open files and
  // the host's threads allow: possibly none.
  explicit work_ahead(const reader& reader);
  work_ahead(const work_ahead&) = delete;
  work_ahead& operator=(const work_ahead&) = delete;
  ~work_ahead();

  // The scan is over: the files of the writing pass are opened ahead, in
  // this order, where the descriptors left free allow a window wide enough.
  void end_scan(file_order order);

  worker_pool workers;
  listings_ahead listings;
  open_plan plan;
  copy_pipe pipe;

 private:
  std::size_t free_for_files_ = 0;  // descriptors the files opened ahead may take in the run's table
};
