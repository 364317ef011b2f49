#include "platform/open_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/posix_calls.h"

namespace {

int open_directory(const order_directory& directory) {
  return posix_calls.openat(AT_FDCWD, directory.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

// Whether the writing pass reads nothing of the file: the scan found it empty.
bool reads_nothing(const order_directory& directory, std::size_t file) {
  return file < directory.sizes.size() && directory.sizes[file] == 0;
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

void open_plan::start(file_order order, std::size_t window) {
  forget();
  if ((!ahead_available(crew::apart) && !ahead_available(crew::sharing)) || window < batch_size) return;
  try {
    make_plan(std::move(order), window);
  } catch (const std::bad_alloc&) {
    forget();  // nothing is opened ahead: the run opens every file itself
  }
}

void open_plan::make_plan(file_order order, std::size_t window) {
  auto p = std::make_shared<plan>();
  p->order = std::move(order);
  for (const order_directory& d : p->order) {
    p->first.push_back(p->files);
    p->files += d.files.size();
  }
  p->slots = std::make_unique<slot[]>(p->files);
  plan_ = std::move(p);
  window_ = window;
  send_up_to(window_);
}

// Each batch is a run of files next to each other in the order, most often
// of one directory, which the worker holds open while it opens them, and all
// for one crew. It opens them last first: a run that catches up with it
// opens the first ones itself, without waiting, and waits at most once,
// where the two meet.
void open_plan::send_up_to(std::size_t end) {
  end = std::min(end, plan_->files);
  if (end < sent_ + batch_size && end < plan_->files) return;
  while (sent_ < end) {
    run_of_files files;
    files.reserve(batch_size);  // all it takes, before anything moves on
    bool check = false;
    for (; sent_ < end && files.size() < batch_size; ++sent_) {
      while (send_file_ >= plan_->order[send_directory_].files.size()) {
        ++send_directory_;
        send_file_ = 0;
      }
      bool empty = reads_nothing(plan_->order[send_directory_], send_file_);
      if (files.empty()) check = empty;
      if (empty != check) break;
      files.emplace_back(static_cast<uint32_t>(send_directory_), static_cast<uint32_t>(send_file_++));
    }
    send_ahead(
        check ? crew::apart : crew::sharing,
        [p = plan_, files = std::move(files), check] { check ? check_ahead(*p, files) : open_ahead(*p, files); },
        false);
  }
}

void open_plan::open_ahead(plan& p, const run_of_files& files) {
  int directory_fd = -1;
  uint32_t held = UINT32_MAX;
  for (auto at = files.rbegin(); at != files.rend(); ++at) {
    auto [directory, file] = *at;
    slot& s = p.slots[p.first[directory] + file];
    if (!s.begin()) continue;
    if (held != directory) {
      if (directory_fd >= 0) posix_calls.close(directory_fd);
      held = directory;
      directory_fd = open_directory(p.order[directory]);
    }
    if (directory_fd >= 0) s.value = open_source(directory_fd, p.order[directory].files[file].c_str());
    if (!s.finish() && s.value.fd >= 0) posix_calls.close(s.value.fd);
  }
  if (directory_fd >= 0) posix_calls.close(directory_fd);
}

// The files that the run will read nothing of are opened as open_source
// opens them, a directory's worth at once, looked at and closed again.
void open_plan::check_ahead(plan& p, const run_of_files& files) {
  std::array<std::size_t, batch_size> begun;  // places in files, last first
  std::size_t count = 0;
  for (std::size_t at = files.size(); at-- > 0;)
    if (p.slots[p.first[files[at].first] + files[at].second].begin()) begun[count++] = at;
  for (std::size_t group = 0; group < count;) {
    uint32_t directory = files[begun[group]].first;
    std::size_t end = group;
    while (end < count && files[begun[end]].first == directory) ++end;
    const int n = static_cast<int>(end - group);
    std::array<const char*, batch_size> names;
    std::array<int, batch_size> fds;
    fds.fill(-1);
    for (int i = 0; i < n; ++i) names[i] = p.order[directory].files[files[begun[group + i]].second].c_str();
    int directory_fd = open_directory(p.order[directory]);
    if (directory_fd >= 0) posix_calls.open_batch(directory_fd, names.data(), n, O_RDONLY | O_NONBLOCK | O_CLOEXEC, fds.data());
    std::array<bool, batch_size> checked;
    for (int i = 0; i < n; ++i) {
      struct stat st {};
      checked[i] = fds[i] >= 0 && posix_calls.fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    }
    posix_calls.close_batch(fds.data(), n);
    if (directory_fd >= 0) posix_calls.close(directory_fd);
    for (int i = 0; i < n; ++i) {
      slot& s = p.slots[p.first[directory] + files[begun[group + i]].second];
      s.value = {-1, false, checked[i]};
      s.finish();
    }
    group = end;
  }
}

source_file open_plan::take(const char* path) {
  if (!plan_ || next_ >= plan_->files) return {};
  const order_directory& d = plan_->order[directory_];
  if (std::strncmp(path, d.path.c_str(), d.path.size()) != 0 || d.files[file_] != path + d.path.size()) return {};
  slot& s = plan_->slots[next_];
  ++next_;
  if (++file_ == d.files.size()) {
    ++directory_;
    file_ = 0;
  }
  try {
    send_up_to(next_ + window_);
  } catch (const std::bad_alloc&) {
    // The files not sent are opened by the run itself.
  }
  // Nobody begun it: the run opens it itself, as it would without workers.
  source_file file = s.take([](source_file& f) { f = {}; });
  opened_by_run(file.fd);
  return file;
}

void open_plan::opened_by_run(int fd) {
  if (!plan_ || fd < 0) return;
  auto at = static_cast<std::size_t>(fd);
  if (at >= handed_out_.size()) handed_out_.resize(at + 1);
  handed_out_[at] = true;
}

// Closing costs the run more than it costs a worker that shares its table;
// a few wait for one.
bool open_plan::release(int fd) {
  auto at = static_cast<std::size_t>(fd);
  if (fd < 0 || at >= handed_out_.size() || !handed_out_[at]) return false;
  handed_out_[at] = false;
  std::erase_if(closing_, [](const auto& batch) { return batch->claimed.load(std::memory_order_acquire); });
  if (!ahead_available(crew::sharing) || (closing_.size() + 1) * batch_size > most_closing) {
    posix_calls.close(fd);
    return true;
  }
  try {
    closes_.push_back(fd);
    if (closes_.size() >= batch_size) send_closes();
  } catch (const std::bad_alloc&) {
    if (closes_.empty() || closes_.back() != fd) posix_calls.close(fd);
  }
  return true;
}

void open_plan::send_closes() {
  auto batch = std::make_shared<close_batch>();
  closing_.push_back(batch);  // first: should it fail, the files are still in closes_
  batch->fds.swap(closes_);
  send_ahead(
      crew::sharing,
      [batch] {
        if (batch->claimed.exchange(true, std::memory_order_acq_rel)) return;
        for (int fd : batch->fds) posix_calls.close(fd);
      },
      false);
}

// Also run as the program ends: what is left is closed here. The workers
// are gone by then; whatever they were sent to close and did not claim is
// closed here too, so a run that ends leaves nothing open.
void open_plan::forget() {
  for (const auto& batch : closing_)
    if (!batch->claimed.exchange(true, std::memory_order_acq_rel)) closes_.insert(closes_.end(), batch->fds.begin(), batch->fds.end());
  closing_.clear();
  for (int fd : closes_) posix_calls.close(fd);
  closes_.clear();
  handed_out_.clear();
  if (plan_) {
    for (std::size_t i = next_; i < sent_; ++i)
      if (plan_->slots[i].give_up() && plan_->slots[i].value.fd >= 0) posix_calls.close(plan_->slots[i].value.fd);
  }
  plan_.reset();
  window_ = directory_ = file_ = next_ = sent_ = send_directory_ = send_file_ = 0;
}
