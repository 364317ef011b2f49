// A slot: the place where one result of the work done ahead (a directory
// read, a file opened) waits between the worker that makes it and the run
// that takes it. Whoever claims it first makes the value: a worker begins
// it only if the run has not claimed it, and the run either takes what the
// worker made or makes it itself.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Debug and sanitizer builds check every change of a slot's state.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool slot_changes_checked = true;
#else
inline constexpr bool slot_changes_checked = false;
#endif

template <class T>
class ahead_slot {
 public:
  // For a worker: whether to make the value (the run has not claimed it).
  bool begin() { return change(waiting, working, std::memory_order_acquire); }
  // For a worker that made it: false when the run gave it up meanwhile,
  // and the worker must release what the value holds.
  bool finish() {
    bool kept = change(working, ready, std::memory_order_acq_rel);
    if (kept) state_.notify_one();
    return kept;
  }
  // For the run, once: the value, made here if no worker had begun it;
  // made, if given, says which happened. A worker at it is waited for,
  // asleep.
  template <class Make>
  T& take(Make make, bool* made = nullptr) {
    bool here = change(waiting, taken, std::memory_order_acquire);
    if (made != nullptr) *made = here;
    if (here) {
      make(value);
      return value;
    }
    int s = state_.load(std::memory_order_acquire);
    for (; s == working; s = state_.load(std::memory_order_acquire)) state_.wait(working, std::memory_order_acquire);
    check(s, taken);
    state_.store(taken, std::memory_order_relaxed);
    return value;
  }
  // For the run: whether a worker is making the value now.
  bool being_made() const { return state_.load(std::memory_order_relaxed) == working; }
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
      check(s, next);
      if (state_.compare_exchange_weak(s, next, std::memory_order_acq_rel)) return s == ready;
    }
  }

  T value{};

 private:
  enum : int { waiting, working, ready, taken, abandoned };

  // The changes a slot allows:
  //   waiting -> working     a worker begins;
  //   working -> ready       the worker finishes;
  //   waiting -> taken       the run claims it first, and makes it itself;
  //   ready -> taken         the run takes what the worker made, or gives it up and releases it;
  //   waiting -> abandoned   the run gives it up before any worker began;
  //   working -> abandoned   the run gives it up while a worker is at it, which releases the value.
  // Nothing leaves taken or abandoned: a slot is taken or given up once.
  static constexpr bool allowed(int from, int to) {
    return (from == waiting && (to == working || to == taken || to == abandoned)) ||
           (from == working && (to == ready || to == abandoned)) || (from == ready && to == taken);
  }
  static void check(int from, int to) {
    if constexpr (slot_changes_checked) {
      if (!allowed(from, to)) {
        std::fprintf(stderr, "ahead_slot: change from state %d to state %d is not allowed\n", from, to);
        std::abort();
      }
    }
  }
  bool change(int from, int to, std::memory_order order) {
    check(from, to);
    return state_.compare_exchange_strong(from, to, order);
  }

  std::atomic<int> state_{waiting};
};
