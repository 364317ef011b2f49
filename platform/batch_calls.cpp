#include "platform/batch_calls.h"

#include <cerrno>

#include "platform/posix_calls.h"

#if defined(TORVEX_WITH_URING) && !defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot see descriptors that a ring opens or closes, and
// would take two threads' equal numbers for one file; under it the batches
// go one call at a time.
#define TORVEX_RING 1
#include <liburing.h>
#endif

namespace {

void open_each(int directory, const char* const* names, int count, int flags, int* fds) {
  for (int i = 0; i < count; ++i) {
    fds[i] = posix_calls.openat(directory, names[i], flags, 0);
    if (fds[i] < 0) fds[i] = -errno;
  }
}

void close_each(const int* fds, int count) {
  for (int i = 0; i < count; ++i)
    if (fds[i] >= 0) posix_calls.close(fds[i]);
}

#if TORVEX_RING
// A batch goes to the kernel in parts of at most this many.
constexpr unsigned ring_entries = 64;

// The calling thread's ring, made at its first batch.
struct thread_ring {
  io_uring ring{};
  enum { untried, ready, refused } state = untried;

  bool usable() {
    if (state == untried) state = io_uring_queue_init(ring_entries, &ring, 0) == 0 ? ready : refused;
    return state == ready;
  }
  void forget() {
    if (state == ready) io_uring_queue_exit(&ring);
    state = untried;
  }
  ~thread_ring() { forget(); }
};
thread_local thread_ring own_ring;

// Sends the queued requests (user_data is each one's place in the part) and
// reaps what the kernel did of them: res by place, and whether it answered.
// False when the ring failed: it is given up, and the thread goes on one
// call at a time.
bool run_ring(unsigned queued, int* results, bool* answered) {
  io_uring& ring = own_ring.ring;
  int sent = io_uring_submit(&ring);
  unsigned in_flight = sent > 0 ? static_cast<unsigned>(sent) : 0;
  unsigned reaped = 0;
  while (reaped < in_flight) {
    io_uring_cqe* cqe = nullptr;
    int got = io_uring_wait_cqe(&ring, &cqe);
    if (got == -EINTR) continue;
    if (got < 0) break;
    results[cqe->user_data] = cqe->res;
    answered[cqe->user_data] = true;
    io_uring_cqe_seen(&ring, cqe);
    ++reaped;
  }
  if (reaped == queued) return true;
  own_ring.forget();  // requests never sent go with it
  own_ring.state = thread_ring::refused;
  return false;
}
#endif

}  // namespace

void host_open_batch(int directory, const char* const* names, int count, int flags, int* fds) {
#if TORVEX_RING
  while (count > 0 && own_ring.usable()) {
    unsigned part = count < static_cast<int>(ring_entries) ? static_cast<unsigned>(count) : ring_entries;
    bool answered[ring_entries] = {};
    for (unsigned i = 0; i < part; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&own_ring.ring);
      io_uring_prep_openat(sqe, directory, names[i], flags, 0);
      sqe->user_data = i;
    }
    if (!run_ring(part, fds, answered)) {
      // What did open is closed, and the whole part is opened again below.
      for (unsigned i = 0; i < part; ++i)
        if (answered[i] && fds[i] >= 0) posix_calls.close(fds[i]);
      break;
    }
    names += part;
    fds += part;
    count -= static_cast<int>(part);
  }
#endif
  open_each(directory, names, count, flags, fds);
}

void host_close_batch(const int* fds, int count) {
#if TORVEX_RING
  while (count > 0 && own_ring.usable()) {
    unsigned part = count < static_cast<int>(ring_entries) ? static_cast<unsigned>(count) : ring_entries;
    int results[ring_entries];
    bool answered[ring_entries] = {};
    unsigned queued = 0;
    for (unsigned i = 0; i < part; ++i) {
      if (fds[i] < 0) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&own_ring.ring);
      io_uring_prep_close(sqe, fds[i]);
      sqe->user_data = i;
      ++queued;
    }
    bool whole = queued == 0 || run_ring(queued, results, answered);
    // A part the ring failed on is not closed again: the kernel may have
    // closed any of it, and a number closed twice may by then be another
    // file's.
    fds += part;
    count -= static_cast<int>(part);
    if (!whole) break;
  }
#endif
  close_each(fds, count);
}

void forget_batch_ring() {
#if TORVEX_RING
  own_ring.forget();
#endif
}
