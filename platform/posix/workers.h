// The worker threads of one run and the jobs that wait for them, first
// sent, first done. A worker that waits for a job sleeps.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// How many workers to start beside the thread that sends them jobs: one
// fewer than the processors the process may use, so that it keeps one, and
// at most `most`.
unsigned workers_to_start(unsigned most);

class worker_pool {
 public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool() { stop(); }

  // Starts up to `wanted` workers, as many as the host lets start (none,
  // say, when no thread can be had); returns how many run.
  unsigned start(unsigned wanted);
  // Drops the jobs that wait and joins every worker.
  void stop();
  // Whether there are workers to send jobs to.
  bool available() const { return !threads_.empty(); }
  // A job puts its results where they go itself; what escapes it is
  // dropped. A job that cannot even be queued is only a hint lost: the run
  // does the work itself. Returns whether it was queued.
  bool send(std::function<void()> job);

 private:
  static void* work(void* pool);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<pthread_t> threads_;
  bool stopping_ = false;
};
