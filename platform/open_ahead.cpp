#include "platform/open_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// How many files past the one just taken are opened ahead, and how many go
// to a worker at once: waking one costs more than opening a file.
constexpr std::size_t most_ahead = 256;
constexpr std::size_t batch_size = 16;

// Files open ahead take at most a quarter of what the process may hold
// open, so that the run's own opens never fail for want of descriptors.
std::size_t files_ahead() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return most_ahead;
  std::size_t ahead = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 4, most_ahead));
  return ahead >= batch_size ? ahead : 0;
}
constexpr std::size_t not_planned = SIZE_MAX;

// Capitals, and the name part ending where the extension begins, so that
// byte order is the order of the image's records.
std::string image_order_key(const char* name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '.') c = '\0';
  }
  return key;
}

bool key_before(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void sort_as_image(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.emplace_back(image_order_key(name.c_str()), std::move(name));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

}  // namespace

void open_plan::note_directory(const std::string& directory, std::vector<std::string> subdirectories,
                               std::vector<std::string> files) {
  if (planned_ || !ahead_available()) return;
  if (noted_.empty()) first_directory_ = directory;
  noted_[directory] = noted{std::move(subdirectories), std::move(files)};
}

void open_plan::make_plan() {
  planned_ = true;
  window_ = files_ahead();
  if (window_ == 0) noted_.clear();
  if (noted_.empty()) return;
  auto p = std::make_shared<plan>();
  std::vector<std::string> level{first_directory_};
  while (!level.empty()) {
    std::vector<std::string> next;
    for (std::string& directory : level) {
      auto found = noted_.find(directory);
      if (found == noted_.end()) continue;
      noted& n = found->second;
      sort_as_image(n.subdirectories);
      for (const std::string& sub : n.subdirectories) next.push_back(directory + sub + "/");
      if (n.files.empty()) continue;
      sort_as_image(n.files);
      directory_place_.emplace(directory, p->directories.size());
      p->directories.push_back({std::move(directory), std::move(n.files), p->files});
      p->files += p->directories.back().files.size();
    }
    level = std::move(next);
  }
  noted_.clear();
  p->slots = std::make_unique<slot[]>(p->files);
  plan_ = std::move(p);
}

// The place in the plan of the file at path: most often the one after the
// file taken last.
std::size_t open_plan::place_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || !plan_) return not_planned;
  std::size_t length = static_cast<std::size_t>(slash + 1 - path);
  const char* name = slash + 1;
  auto& directories = plan_->directories;
  if (current_ >= directories.size() || directories[current_].path.compare(0, std::string::npos, path, length) != 0) {
    auto found = directory_place_.find(std::string(path, length));
    if (found == directory_place_.end()) return not_planned;
    current_ = found->second;
    next_file_ = 0;
  }
  const planned_directory& d = directories[current_];
  std::size_t k = next_file_;
  if (k >= d.files.size() || d.files[k] != name) {
    std::string key = image_order_key(name);
    auto at = std::lower_bound(d.files.begin(), d.files.end(), key, [](const std::string& file, const std::string& k2) {
      return key_before(image_order_key(file.c_str()), k2);
    });
    if (at == d.files.end() || *at != name) return not_planned;
    k = static_cast<std::size_t>(at - d.files.begin());
  }
  next_file_ = k + 1;
  return d.first + k;
}

// Each batch takes every few files of what is sent, so that files next to
// each other in the order are opened side by side.
void open_plan::send_up_to(std::size_t end) {
  end = std::min(end, plan_->files);
  if (end < sent_ + batch_size && end < plan_->files) return;
  std::size_t batches = (end - sent_ + batch_size - 1) / batch_size;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> work(batches);
  for (std::size_t b = 0; sent_ < end; ++sent_, b = (b + 1) % batches) {
    while (send_file_ >= plan_->directories[send_directory_].files.size()) {
      ++send_directory_;
      send_file_ = 0;
    }
    work[b].emplace_back(static_cast<uint32_t>(send_directory_), static_cast<uint32_t>(send_file_++));
  }
  for (auto& batch : work)
    send_ahead(
        [p = plan_, batch = std::move(batch)] {
          std::string path;
          for (auto [directory, file] : batch) {
            const planned_directory& d = p->directories[directory];
            slot& s = p->slots[d.first + file];
            if (!s.begin()) continue;
            try {
              path.assign(d.path).append(d.files[file]);
              s.value.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            } catch (...) {
              s.value.fd = -1;  // out of memory: the run opens the file itself
            }
            if (!s.finish() && s.value.fd >= 0) ::close(s.value.fd);
          }
        },
        false);
}

int open_plan::take(const char* path) {
  if (!planned_) make_plan();
  std::size_t place = place_of(path);
  if (place == not_planned || plan_->slots[place].was_taken()) return -1;
  send_up_to(place + window_);
  int fd = plan_->slots[place].take([&](opened& o) { o.fd = ::open(path, O_RDONLY | O_CLOEXEC); }).fd;
  if (fd >= 0) handed_out_.insert(fd);
  return fd;
}

bool open_plan::release(int fd) {
  if (handed_out_.erase(fd) == 0) return false;
  closes_.push_back(fd);
  if (closes_.size() >= batch_size) send_closes();
  return true;
}

void open_plan::send_closes() {
  if (closes_.empty()) return;
  send_ahead(
      [fds = std::move(closes_)] {
        for (int fd : fds) ::close(fd);
      },
      false);
  closes_.clear();
}

// Also run as the program ends, when the workers may be gone: what is left
// is closed here.
void open_plan::forget() {
  for (int fd : closes_) ::close(fd);
  closes_.clear();
  if (plan_) {
    for (std::size_t i = 0; i < sent_; ++i)
      if (plan_->slots[i].give_up() && plan_->slots[i].value.fd >= 0) ::close(plan_->slots[i].value.fd);
  }
  handed_out_.clear();  // the run's own, closed by it
  first_directory_.clear();
  noted_.clear();
  planned_ = false;
  plan_.reset();
  directory_place_.clear();
  current_ = next_file_ = sent_ = send_directory_ = send_file_ = 0;
}
