#include "platform/ahead.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/posix_calls.h"

namespace {

// Workers only open and read directories: a small stack keeps them within a
// tight limit on address space, whatever the stack limit of the process.
constexpr size_t worker_stack = 512 * 1024;

// The workers of one crew, and the work that waits for them.
struct pool_state {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::vector<pthread_t> threads;
  bool stop = false;
};
pool_state pools[2];

pool_state& pool_of(crew which) { return pools[which == crew::apart ? 0 : 1]; }

// Setting the keep-capabilities flag to the value it has already gives the
// thread a copy of the credentials and changes nothing else. Where the host
// refuses either, the worker shares the table or the credentials, which is
// slower but no less right.
void keep_to_itself() {
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes the descriptors to be one table for the process,
  // and would see two workers' equal numbers for different files as a race.
  posix_calls.unshare(CLONE_FILES);
#endif
  int keep = posix_calls.prctl(PR_GET_KEEPCAPS, 0);
  if (keep >= 0) posix_calls.prctl(PR_SET_KEEPCAPS, static_cast<unsigned long>(keep));
}

void* work(void* argument) {
  pool_state& pool = *static_cast<pool_state*>(argument);
  if (&pool == &pool_of(crew::apart)) keep_to_itself();
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&pool] { return pool.stop || !pool.jobs.empty(); });
    if (pool.stop) return nullptr;
    std::function<void()> job = std::move(pool.jobs.front());
    pool.jobs.pop_front();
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

void stop_pool(pool_state& pool) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stop = true;
    dropped.swap(pool.jobs);
  }
  pool.wake.notify_all();
  for (pthread_t thread : pool.threads) ::pthread_join(thread, nullptr);
  pool.threads.clear();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.stop = false;
}

}  // namespace

unsigned start_ahead(crew which, unsigned wanted) {
  pool_state& pool = pool_of(which);
  stop_pool(pool);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return 0;
  ::pthread_attr_setstacksize(&attributes, worker_stack);
  try {
    pool.threads.reserve(wanted);
  } catch (...) {
    wanted = 0;
  }
  for (unsigned i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (posix_calls.pthread_create(&thread, &attributes, work, &pool) != 0) break;  // fewer, or none
    pool.threads.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  return static_cast<unsigned>(pool.threads.size());
}

void stop_ahead() {
  for (pool_state& pool : pools) stop_pool(pool);
}

bool ahead_available(crew which) { return !pool_of(which).threads.empty(); }

// Work that cannot even be queued is only a hint lost: the run does it itself.
void send_ahead(crew which, std::function<void()> job, bool next) {
  pool_state& pool = pool_of(which);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.threads.empty()) return;
    try {
      if (next)
        pool.jobs.push_front(std::move(job));
      else
        pool.jobs.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  pool.wake.notify_one();
}
