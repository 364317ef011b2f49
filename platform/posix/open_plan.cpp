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
  if (st.st_size == 0) return {fd, true, false};
  if (!set_to_block(fd)) {
    posix_calls.close(fd);
    return {};
  }
  return {fd, false, false};
}

// The open follows links, so the check does; what the file holds now is
// not asked, since none of it is read.
source_file check_empty_source(int directory, const char* name, const reader& reader) {
  struct stat st {};
  bool readable_file =
      posix_calls.fstatat(directory, name, &st, 0) == 0 && S_ISREG(st.st_mode) && reader.may_read(directory, name, st);
  if (!readable_file) return {};
  return {-1, false, true};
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
  if (!workers_.available() || window < least_window) window = 0;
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
  uint32_t with_data = 0;
  for (const order_directory& d : p->order) {
    p->first.push_back(files);
    files += d.files.size();
    for (uint32_t size : d.sizes) {
      p->with_data_before.push_back(with_data);
      with_data += size != 0 ? 1 : 0;
    }
  }
  p->first.push_back(files);
  p->with_data_before.push_back(with_data);
  p->slots = std::make_unique<slot[]>(files);
  next_ = sent_ = p->skip_empty({});
  plan_ = std::move(p);
  window_ = window;
  if (window_ > 0) send_ahead();
}

// Each batch is a run of files next to each other in the order, most often
// of one directory, which the worker holds open while it opens or checks
// them. It takes them last first: a run that catches up with it opens the
// first ones itself, without waiting, and waits at most once, where the two
// meet. A batch goes only once there is room ahead for a whole one, or for
// the rest of the order.
void open_plan::send_ahead() {
  const plan& p = *plan_;
  if (p.place_of(sent_) < p.place_of(next_)) sent_ = next_;  // the run went on without them
  const std::size_t taken = p.place_of(next_);
  auto ahead = [&] { return p.place_of(sent_) - taken; };
  auto data_ahead = [&] { return std::size_t{p.with_data_before[p.place_of(sent_)] - p.with_data_before[taken]}; };
  for (;;) {
    const std::size_t from = p.place_of(sent_);
    if (from >= p.files()) return;
    const std::size_t rest = p.files() - from, rest_with_data = p.with_data_before.back() - p.with_data_before[from];
    bool room_for_a_batch = ahead() + batch_cost <= most_ahead && data_ahead() + batch_cost / open_cost <= window_;
    bool room_for_the_rest = ahead() + rest <= most_ahead && data_ahead() + rest_with_data <= window_;
    if (!room_for_a_batch && !room_for_the_rest) return;
    batch files;
    files.reserve(std::min(batch_cost, rest));  // all it takes, before anything moves on
    for (std::size_t cost = 0; p.place_of(sent_) < p.files() && cost < batch_cost; sent_ = p.next_after(sent_)) {
      bool with_data = !p.listed_empty(sent_);
      if (ahead() >= most_ahead || (with_data && data_ahead() >= window_)) break;
      files.push_back(sent_);
      cost += with_data ? open_cost : 1;
    }
    workers_.send([p = plan_, files = std::move(files), &reader = reader_] { open_ahead(*p, files, reader); });
  }
}

void open_plan::open_ahead(plan& p, const batch& files, const reader& reader) {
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
    const char* name = p.order[at->directory].files[at->file].c_str();
    if (directory_fd >= 0)
      s.value = p.listed_empty(*at) ? check_empty_source(directory_fd, name, reader) : open_source(directory_fd, name);
    // Given up meanwhile: the file is this worker's to close.
    if (!s.finish() && s.value.fd >= 0) posix_calls.close(s.value.fd);
  }
  if (directory_fd >= 0) posix_calls.close(directory_fd);
}

open_plan::taken_file open_plan::take(const char* path) {
  if (!plan_ || plan_->place_of(next_) >= plan_->files()) return {};
  const order_directory& d = plan_->order[next_.directory];
  if (std::strncmp(path, d.path.c_str(), d.path.size()) != 0 || d.files[next_.file] != path + d.path.size()) return {};
  taken_file taken;
  taken.listed_empty = plan_->listed_empty(next_);
  slot& s = plan_->slot_of(next_);
  next_ = plan_->next_after(next_);
  if (window_ > 0) {
    try {
      send_ahead();
    } catch (const std::bad_alloc&) {
      // The files not sent are opened by the run itself.
    }
  }
  // Nobody begun it: the run opens it itself, as it would without workers.
  taken.file = s.take([](source_file& f) { f = {}; });
  return taken;
}

// Closing costs the run more than it costs a worker; a few wait for one.
void open_plan::close_later(int fd) {
  std::erase_if(closing_, [](const auto& sent) { return sent->closed.load(std::memory_order_acquire); });
  if (window_ == 0 || (closing_.size() + 1) * close_batch_size > most_closing) {
    posix_calls.close(fd);
    return;
  }
  try {
    closes_.push_back(fd);
    if (closes_.size() >= close_batch_size) send_closes();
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
