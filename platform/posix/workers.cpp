#include "platform/posix/workers.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/posix/calls.h"

namespace {

// Workers only read directories and open and close files: a small stack
// keeps them within a tight limit on address space, whatever the stack
// limit of the process.
constexpr size_t worker_stack = 512 * 1024;

}  // namespace

void* worker_pool::work(void* pool) {
  static_cast<worker_pool*>(pool)->serve();
  return nullptr;
}

void worker_pool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Each job puts its own results where they go; whatever escapes one must
      // not end the program from a worker.
    }
    job = nullptr;  // what the job holds goes before the lock is taken again
    lock.lock();
  }
}

unsigned worker_pool::start(unsigned wanted) {
  stop();
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return 0;
  ::pthread_attr_setstacksize(&attributes, worker_stack);
  try {
    threads_.reserve(wanted);
  } catch (const std::bad_alloc&) {
    wanted = 0;
  }
  for (unsigned i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (posix_calls.pthread_create(&thread, &attributes, work, this) != 0) break;  // fewer, or none
    threads_.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  return static_cast<unsigned>(threads_.size());
}

void worker_pool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

bool worker_pool::send(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty()) return false;
    try {
      jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

unsigned workers_to_start(unsigned most) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (posix_calls.sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  auto processors = static_cast<unsigned>(CPU_COUNT(&set));
  return processors > 1 ? std::min(processors - 1, most) : 0;
}
