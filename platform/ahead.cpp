#include "platform/ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned most_workers = 8;

class worker_pool {
 public:
  worker_pool() {
    unsigned cores = std::thread::hardware_concurrency();
    unsigned workers = std::min(cores > 1 ? cores - 1 : 0u, most_workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~worker_pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool has_workers() const { return !threads_.empty(); }

  void send(std::function<void()> job, bool next) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next)
        jobs_.push_front(std::move(job));
      else
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Each job settles its own result; whatever escapes one anyway must
        // not end the program from a worker.
      }
      job = nullptr;  // what the job holds goes before the lock is taken again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

worker_pool& pool() {
  static worker_pool workers;
  return workers;
}

}  // namespace

bool ahead_available() { return pool().has_workers(); }

void send_ahead(std::function<void()> job, bool next) { pool().send(std::move(job), next); }
