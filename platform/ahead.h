// Work done ahead of the run on a few worker threads. The host services
// read the directories that the scan is about to enter, and open the files
// that the writing pass is about to copy, while the run goes on; each such
// system call waits on the kernel, and several wait side by side.
//
// The workers belong to one run: started when it begins, or when its scan
// ends, and joined when it ends, so nothing of one run goes on into the
// next. A worker that waits for work sleeps.
//
// Whatever a worker makes is a hint: a result is kept in an ahead_slot,
// which a worker begins only if the run has not claimed it first, and the
// run either takes what the worker made or does the work itself. Nothing the
// run sees depends on whether a worker got there first, or whether there are
// workers at all.
#pragma once

#include <atomic>
#include <functional>

// Every open takes a reference on the descriptor table and on the
// credentials of the thread that opens, and every close drops it: shared by
// all threads, each is one count that every processor writes in turn.
//   - apart: each worker has a table of descriptors and a copy of the
//     credentials of its own, where the host allows, so that the workers'
//     opens pass nothing between processors; a job closes whatever it opens.
//   - sharing: the workers open into the run's own table, to hand what they
//     open to the run, and pay for the shared counts.
enum class crew { apart, sharing };

// Starts up to `wanted` workers of the crew, as many as the host lets start
// (none, say, when no thread can be had); returns how many run.
unsigned start_ahead(crew which, unsigned wanted);
// Drops the work that waits and joins every worker of both crews.
void stop_ahead();
// Whether the crew has workers to send work to.
bool ahead_available(crew which);
// next: before everything already waiting; otherwise after it. A job
// settles its own results; what escapes it is dropped.
void send_ahead(crew which, std::function<void()> job, bool next);

template <class T>
class ahead_slot {
 public:
  // For a worker: whether to make the value (the run has not claimed it).
  bool begin() {
    int expected = waiting;
    return state_.compare_exchange_strong(expected, working, std::memory_order_acquire);
  }
  // For a worker that made it: false when the run gave it up meanwhile,
  // and the worker must release what the value holds.
  bool finish() {
    int expected = working;
    bool kept = state_.compare_exchange_strong(expected, ready, std::memory_order_acq_rel);
    if (kept) state_.notify_one();
    return kept;
  }
  // For the run: the value, made here if no worker had begun it; made, if
  // given, says which happened. A worker at it is waited for, asleep.
  template <class Make>
  T& take(Make make, bool* made = nullptr) {
    int expected = waiting;
    bool here = state_.compare_exchange_strong(expected, taken, std::memory_order_acquire);
    if (made != nullptr) *made = here;
    if (here) {
      make(value);
      return value;
    }
    for (int s = state_.load(std::memory_order_acquire); s == working; s = state_.load(std::memory_order_acquire))
      state_.wait(working, std::memory_order_acquire);
    state_.store(taken, std::memory_order_relaxed);
    return value;
  }
  // For the run: whether it took the value already, or gave it up.
  bool was_taken() const {
    int s = state_.load(std::memory_order_acquire);
    return s == taken || s == abandoned;
  }
  // For the run, which will not take the value: true when it is ready and
  // the run must release what it holds; a worker still at it releases it.
  bool give_up() {
    for (;;) {
      int s = state_.load(std::memory_order_acquire);
      if (s == taken || s == abandoned) return false;
      int next = s == ready ? taken : abandoned;
      if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel)) return s == ready;
    }
  }

  T value{};

 private:
  enum { waiting, working, ready, taken, abandoned };
  std::atomic<int> state_{waiting};
};
