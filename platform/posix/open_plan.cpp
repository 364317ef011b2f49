#include "platform/posix/open_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/posix/calls.h"

namespace {

int open_directory(const order_directory& directory) {
  return posix_calls.openat(AT_FDCWD, directory.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

}  // namespace

// No status flag but O_NONBLOCK was asked for, so clearing them all clears it.
bool set_to_block(int fd) { return posix_calls.fcntl(fd, F_SETFL, 0) == 0; }

source_file open_source(int directory, const char* name) {
  int fd = posix_calls.openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return {};
  struct stat st {};
  if (posix_calls.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    posix_calls.close(fd);
    return {};
  }
  if (st.st_size == 0) return {fd, true};
  if (!set_to_block(fd)) {
    posix_calls.close(fd);
    return {};
  }
  return {fd, false};
}

open_plan::order_place open_plan::plan::skip_empty(order_place at) const {
  while (at.directory < order.size() && at.file >= order[at.directory].files.size()) {
    ++at.directory;
    at.file = 0;
  }
  return at;
}

open_plan::order_place open_plan::plan::next_after(order_place at) const {
  ++at.file;
  return skip_empty(at);
}

void open_plan::start(file_order order, std::size_t window) {
  end();
  if (!workers_.available() || window < batch_size) return;
  try {
    make_plan(std::move(order), window);
  } catch (const std::bad_alloc&) {
    end();  // nothing is opened ahead: the run opens every file itself
  }
}

void open_plan::make_plan(file_order order, std::size_t window) {
  auto p = std::make_shared<plan>();
  p->order = std::move(order);
  p->first.reserve(p->order.size() + 1);
  std::size_t files = 0;
  for (const order_directory& d : p->order) {
    p->first.push_back(files);
    files += d.files.size();
  }
  p->first.push_back(files);
  p->slots = std::make_unique<slot[]>(files);
  next_ = sent_ = p->skip_empty({});
  plan_ = std::move(p);
  window_ = window;
  send_up_to(window_);
}

// Each batch is a run of files next to each other in the order, most often
// of one directory, which the worker holds open while it opens them. It
// opens them last first: a run that catches up with it opens the first
// ones itself, without waiting, and waits at most once, where the two meet.
void open_plan::send_up_to(std::size_t end) {
  end = std::min(end, plan_->files());
  if (end < plan_->place_of(sent_) + batch_size && end < plan_->files()) return;
  while (plan_->place_of(sent_) < end) {
    batch files;
    files.reserve(batch_size);  // all it takes, before anything moves on
    for (; plan_->place_of(sent_) < end && files.size() < batch_size; sent_ = plan_->next_after(sent_))
      files.push_back(sent_);
    workers_.send([p = plan_, files = std::move(files)] { open_ahead(*p, files); });
  }
}

void open_plan::open_ahead(plan& p, const batch& files) {
  int directory_fd = -1;
  uint32_t held = UINT32_MAX;
  for (auto at = files.rbegin(); at != files.rend(); ++at) {
    slot& s = p.slot_of(*at);
    if (!s.begin()) continue;  // the run got there first
    if (held != at->directory) {
      if (directory_fd >= 0) posix_calls.close(directory_fd);
      held = at->directory;
      directory_fd = open_directory(p.order[at->directory]);
    }
    if (directory_fd >= 0) s.value = open_source(directory_fd, p.order[at->directory].files[at->file].c_str());
    // Given up meanwhile: the file is this worker's to close.
    if (!s.finish() && s.value.fd >= 0) posix_calls.close(s.value.fd);
  }
  if (directory_fd >= 0) posix_calls.close(directory_fd);
}

source_file open_plan::take(const char* path) {
  if (!plan_ || plan_->place_of(next_) >= plan_->files()) return {};
  const order_directory& d = plan_->order[next_.directory];
  if (std::strncmp(path, d.path.c_str(), d.path.size()) != 0 || d.files[next_.file] != path + d.path.size()) return {};
  slot& s = plan_->slot_of(next_);
  next_ = plan_->next_after(next_);
  try {
    send_up_to(plan_->place_of(next_) + window_);
  } catch (const std::bad_alloc&) {
    // The files not sent are opened by the run itself.
  }
  // Nobody begun it: the run opens it itself, as it would without workers.
  return s.take([](source_file& f) { f = {}; });
}

// Closing costs the run more than it costs a worker; a few wait for one.
void open_plan::close_later(int fd) {
  std::erase_if(closing_, [](const auto& sent) { return sent->closed.load(std::memory_order_acquire); });
  if (!workers_.available() || (closing_.size() + 1) * batch_size > most_closing) {
    posix_calls.close(fd);
    return;
  }
  try {
    closes_.push_back(fd);
    if (closes_.size() >= batch_size) send_closes();
  } catch (const std::bad_alloc&) {
    if (closes_.empty() || closes_.back() != fd) posix_calls.close(fd);
  }
}

void open_plan::send_closes() {
  auto sent = std::make_shared<close_batch>();
  closing_.push_back(sent);  // first: should it fail, the files are still in closes_
  sent->fds.swap(closes_);
  workers_.send([sent] {
    if (sent->claimed.exchange(true, std::memory_order_acq_rel)) return;
    for (int fd : sent->fds) posix_calls.close(fd);
    sent->closed.store(true, std::memory_order_release);
  });
}

// Whatever the workers were sent to close and did not claim is closed here,
// and so is every file opened ahead that the run did not take, so a run
// that ends leaves nothing open. A worker still at work meanwhile closes
// only what it claimed first.
void open_plan::end() {
  for (const auto& sent : closing_)
    if (!sent->claimed.exchange(true, std::memory_order_acq_rel)) closes_.insert(closes_.end(), sent->fds.begin(), sent->fds.end());
  closing_.clear();
  for (int fd : closes_) posix_calls.close(fd);
  closes_.clear();
  if (plan_) {
    for (std::size_t i = plan_->place_of(next_); i < plan_->place_of(sent_); ++i)
      if (plan_->slots[i].give_up() && plan_->slots[i].value.fd >= 0) posix_calls.close(plan_->slots[i].value.fd);
  }
  plan_.reset();
  window_ = 0;
  next_ = sent_ = {};
}
