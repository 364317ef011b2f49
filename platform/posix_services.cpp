// The file services on a POSIX host. Each directory is read once, its
// entries sorted by name, and given the DOS attributes, packed local-time
// stamps and 8.3 names that the scan expects:
//   - a name beginning with '.' is hidden and system;
//   - anything but a regular file or a directory (after following symbolic
//     links) is system: FIFOs, sockets, devices, links that lead nowhere or
//     loop;
//   - a selected entry whose name is not 8.3, two selected names equal but
//     for letter case, a regular file of 4 GiB or more, a file that may not
//     be read, a link whose target cannot be examined, and another name of
//     the image file are refused.
// Worker threads read the directories that the scan will enter next, and
// open the files that the writing pass will copy next, while the run goes
// on: on a tree of many small files nearly all the time is spent waiting on
// such calls. What the run sees is the same as without them: a failure met
// ahead is met again by the run itself before it counts.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ahead.h"
#include "platform/dos_name.h"
#include "platform/host_listing.h"
#include "platform/kernel_copy.h"
#include "platform/open_ahead.h"
#include "platform/posix_calls.h"
#include "run/fatal.h"

namespace {

// Local time in DOS form, held to the years a DOS date can carry.
class dos_clock {
 public:
  void pack(time_t when, uint16_t& date, uint16_t& time) {
    if (!valid_ || when != last_) {
      last_ = when;
      valid_ = true;
      convert(when);
    }
    date = date_;
    time = time_;
  }

 private:
  void convert(time_t when) {
    struct tm local {};
    // A time too far out for the calendar lies beyond one end of the range.
    long long year = localtime_r(&when, &local) != nullptr ? local.tm_year + 1900LL
                     : when < 0                           ? 1979
                                                          : 2108;
    if (year < 1980) {
      set(1980, 1, 1, 0, 0, 0);
    } else if (year > 2107) {
      set(2107, 12, 31, 23, 59, 58);
    } else {
      set(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }
  }
  void set(int year, int month, int day, int hour, int minute, int second) {
    date_ = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    time_ = static_cast<uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
  }

  time_t last_ = 0;
  bool valid_ = false;
  uint16_t date_ = 0;
  uint16_t time_ = 0;
};

uint8_t attribute_of(const char* name, bool stat_ok, const struct stat& st) {
  uint8_t attribute = 0;
  if (!stat_ok)
    attribute = attr_system;  // a link that leads nowhere
  else if (S_ISDIR(st.st_mode))
    attribute = attr_directory;
  else if (!S_ISREG(st.st_mode))
    attribute = attr_system;
  if (name[0] == '.') attribute |= attr_hidden | attr_system;
  return attribute;
}

// Which file is the image, so that a listing leaves it out at its own path
// and refuses it under any other name: writing the image would destroy it.
struct image_identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool parent_known = false;
  dev_t parent_device = 0;  // the directory that holds the image's own name
  ino_t parent_inode = 0;
  std::string name;  // the last part of the image's name

  bool is(const struct stat& st) const { return known && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode; }
  bool is_own_path(int directory, const char* entry) const {
    struct stat st {};
    return parent_known && name == entry && posix_calls.fstat(directory, &st) == 0 && st.st_dev == parent_device &&
           st.st_ino == parent_inode;
  }
};

image_identity identity_of(const char* image_name) {
  image_identity image;
  struct stat st {};
  bool to_standard_output = names_standard_output(image_name);
  int found = to_standard_output ? posix_calls.fstat(STDOUT_FILENO, &st)
                                 : posix_calls.fstatat(AT_FDCWD, image_name, &st, 0);
  if (found != 0 || !S_ISREG(st.st_mode)) return image;
  image.known = true;
  image.device = st.st_dev;
  image.inode = st.st_ino;
  if (to_standard_output) return image;  // it has no path of its own in the tree
  std::string path = image_name;
  std::size_t slash = path.find_last_of('/');
  image.name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  image.parent_known = posix_calls.fstatat(AT_FDCWD, parent.c_str(), &st, 0) == 0;
  image.parent_device = st.st_dev;
  image.parent_inode = st.st_ino;
  return image;
}

// A link that leads nowhere, or loops, is left out like any system entry.
bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// A directory as read: its entries in listing order, dated.
struct read_directory {
  int error = dos_ok;
  bool faulty = false;  // an entry met a fault, which the run must see for itself
  std::vector<host_entry> entries;
};

// The order of a listing: its names byte by byte.
bool name_before(const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; }

// What a listing is read against: the image, and who reads.
struct reader {
  image_identity image;
  uid_t user = 0;  // effective

  // For its owner, the kernel decides by the owner's bits of the mode alone,
  // so a file that they allow needs no call to ask; anyone else asks.
  bool may_read(int directory, const char* name, const struct stat& st) const {
    if (st.st_uid == user && (st.st_mode & S_IRUSR) != 0) return true;
    return posix_calls.faccessat(directory, name, R_OK, AT_EACCESS) == 0;
  }
};

// One entry of the directory open at fd: false when the directory itself
// cannot be searched.
bool read_entry(int fd, const char* name, const reader& reader, dos_clock& clock, read_directory& result) {
  const image_identity& image = reader.image;
  struct stat st {};
  bool stat_ok = posix_calls.fstatat(fd, name, &st, 0) == 0;
  int error = stat_ok ? 0 : errno;
  if (error == ENOMEM) throw std::bad_alloc();
  host_entry entry{name, {}, attribute_of(name, stat_ok, st), 0, 0, 0, entry_fault::none};
  if (!stat_ok && !leads_nowhere(error)) {
    // Names that can be listed but not looked at: the directory lacks
    // search permission, and would otherwise enter the volume empty.
    struct stat itself {};
    if (error == EACCES && posix_calls.fstatat(fd, name, &itself, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (name[0] != '.') entry.attribute = 0;  // not known to be anything but a source file
    entry.fault = entry_fault::unreadable;
  }
  if (stat_ok && image.is(st)) {
    if (image.is_own_path(fd, name)) return true;  // the older image, about to be rewritten
    entry.fault = entry_fault::is_image;
  }
  bool taken_as_file = stat_ok && S_ISREG(st.st_mode) && name[0] != '.';
  if (taken_as_file) {
    entry.size = static_cast<uint64_t>(st.st_size);
    if (entry.fault == entry_fault::none && !reader.may_read(fd, name, st)) entry.fault = entry_fault::unreadable;
  }
  if (entry.fault != entry_fault::none) result.faulty = true;
  if (stat_ok) clock.pack(st.st_mtime, entry.date, entry.time);
  result.entries.push_back(std::move(entry));
  return true;
}

void read_into(const std::string& directory, const reader& reader, read_directory& result) {
  int fd = posix_calls.openat(AT_FDCWD, directory.empty() ? "." : directory.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
  DIR* dir = fd < 0 ? nullptr : posix_calls.fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    if (fd >= 0) posix_calls.close(fd);
    if (error == ENOMEM) throw std::bad_alloc();
    result.error = error == ENOENT || error == ENOTDIR ? dos_path_not_found : dos_access_denied;
    return;
  }
  // The listing is closed however the reading ends.
  std::unique_ptr<DIR, int (*)(DIR*)> held(dir, posix_calls.closedir);
  // Each directory is dated by a clock of its own: a worker may read it, and
  // the entries of one directory most often share a few times.
  dos_clock clock;
  for (;;) {
    errno = 0;
    const dirent* found = posix_calls.readdir(dir);
    if (found == nullptr) {
      // A directory that fails part way would enter the volume short.
      if (errno == ENOMEM) throw std::bad_alloc();
      if (errno != 0) result.error = dos_access_denied;
      break;
    }
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!read_entry(fd, name, reader, clock, result)) {
      result.error = dos_access_denied;
      break;
    }
  }
  if (result.error != dos_ok) {
    result.entries.clear();
    return;
  }
  std::sort(result.entries.begin(), result.entries.end(),
            [](const host_entry& a, const host_entry& b) { return name_before(a.name, b.name); });
}

// How many of the descriptors the process may open are still free.
std::size_t free_descriptors() {
  constexpr std::size_t plenty = 4096;
  struct rlimit limit {};
  if (posix_calls.getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= plenty) return plenty;
  std::size_t free = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
    if (posix_calls.fcntl(fd, F_GETFD, 0) < 0) ++free;
  return free;
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (posix_calls.sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

class posix_file_services final : public host_listing_services {
 public:
  posix_file_services() : host_listing_services("/") {}
  ~posix_file_services() override { end_run(); }

  // The files of one directory are read one after another, so the directory
  // is held open and each file is opened by its last name alone: the kernel
  // walks the whole path once per directory instead of once per file. Most
  // files have been opened or checked ahead by the workers by then.
  dos_handle open_read(const char* path) override {
    source_file file = plan_.take(path);
    if (file.checked) {
      dos_handle checked = take_checked_handle();
      if (checked >= 0) return checked;
    }
    if (file.fd < 0) {
      file = open_own(path);
      plan_.opened_by_run(file.fd);
    }
    dos_handle handle = as_handle(file.fd);
    if (handle >= 0) note_blocking(handle, !file.non_blocking);
    return handle;
  }

  // A file left non-blocking is set to block before it is first read.
  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    if (is_checked(handle)) return 0;  // empty when it was opened
    if (left_non_blocking(handle)) {
      if (!set_to_block(handle)) return -1;
      non_blocking_[static_cast<std::size_t>(handle)] = false;
    }
    int32_t total = 0;
    while (total < count) {
      ssize_t got = posix_calls.read(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  // A file still left non-blocking goes by the read first, which sets it to block.
  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override {
    if (is_checked(source) || left_non_blocking(source)) return 0;
    return copy_inside_kernel(source, image, count);
  }

  dos_handle create_file(const char* name) override {
    return as_handle(posix_calls.openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  }

  // A descriptor of the run's own, so that closing the image leaves
  // descriptor 1 open.
  dos_handle open_standard_output() override {
    return as_handle(posix_calls.fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    int32_t total = 0;
    while (total < count) {
      ssize_t put = posix_calls.write(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      total += static_cast<int32_t>(put);
    }
    return total;
  }

  int close_handle(dos_handle handle) override {
    if (is_checked(handle)) return release_checked_handle(handle);
    if (handle >= 0) note_blocking(handle, true);
    if (plan_.release(handle)) return 0;
    return posix_calls.close(handle) == 0 ? 0 : -1;
  }

  bool is_standard_output(const char* name) override {
    struct stat image {};
    struct stat out {};
    return posix_calls.fstatat(AT_FDCWD, name, &image, 0) == 0 && posix_calls.fstat(STDOUT_FILENO, &out) == 0 &&
           image.st_dev == out.st_dev && image.st_ino == out.st_ino;
  }

  void begin_run(const char* image_name) override {
    end_run();
    host_listing_services::begin_run(image_name);
    reader_ = {identity_of(image_name), ::geteuid()};
    clock_ = dos_clock{};
    start_workers();
  }

  void end_scan(file_order order) override {
    start_openers(order);
    plan_.start(std::move(order), files_ahead_);
  }

  // Nothing read, converted or opened for this run holds for the next one.
  void end_run() override {
    stop_ahead();
    plan_.forget();
    listings_ahead_.clear();  // the workers are gone
    listings_waiting_.clear();
    forget_open_directory();
    forget_listing();
    forget_copy_pipe();
    workers_ = 0;
    free_for_workers_ = 0;
    files_ahead_ = 0;
    non_blocking_.clear();
    checked_open_.reset();
  }

 private:
  using listing_slot = ahead_slot<read_directory>;

  // How many directories may wait, read ahead, for the scan to enter them.
  static constexpr std::size_t most_listings_ahead = 4096;
  // Workers share the descriptor table and the directory cache: beyond four
  // of them, on a tree of many empty files, each one more saves less time
  // than the processor time it spends waiting for the others' locks.
  static constexpr unsigned most_workers = 4;
  static constexpr std::size_t most_files_ahead = 256;
  // The run's own descriptors, beside those open before it: the image, the
  // directory it reads or opens files in, the file it copies, and spares.
  static constexpr std::size_t run_descriptors = 6;
  // A worker that keeps apart holds a directory, and a file in it, at a
  // time: in its own table, or in the run's where the host gives it none.
  static constexpr std::size_t apart_descriptors = 2;

  // One worker fewer than the processors the process may use, so that the
  // run keeps one; what every worker may hold comes out of what the run
  // leaves free.
  void start_workers() {
    unsigned processors = usable_processors();
    unsigned workers = std::min(processors > 1 ? processors - 1 : 0u, most_workers);
    std::size_t free = free_descriptors();
    free = free > run_descriptors ? free - run_descriptors : 0;
    if (free < workers * apart_descriptors) workers = 0;
    workers_ = start_ahead(crew::apart, workers);
    free_for_workers_ = free - workers_ * apart_descriptors;
  }

  // Files that the writing pass reads are worth opening ahead into the
  // run's table, by as many workers again, each holding a directory, beside
  // the files open ahead and those waiting to be closed. Where that leaves
  // too few, the workers that keep apart check the empty files only.
  void start_openers(const file_order& order) {
    files_ahead_ = workers_ == 0 ? 0 : most_files_ahead;
    if (workers_ == 0 || !reads_a_file(order)) return;
    std::size_t held = workers_ + open_plan::most_closing;
    if (free_for_workers_ < held + open_plan::least_window) return;
    start_ahead(crew::sharing, workers_);
    files_ahead_ = std::min(most_files_ahead, free_for_workers_ - held);
  }

  static bool reads_a_file(const file_order& order) {
    for (const order_directory& d : order)
      if (d.sizes.size() < d.files.size() ||
          std::any_of(d.sizes.begin(), d.sizes.end(), [](uint32_t size) { return size != 0; }))
        return true;
    return false;
  }

  // An empty file checked ahead is handed to the run under a handle of its
  // own, above every descriptor that becomes a handle: it holds nothing
  // open, reads as at end of file, and closes at once.
  static constexpr std::size_t checked_handles = 64;
  static constexpr int first_checked_handle = INT16_MAX - static_cast<int>(checked_handles) + 1;

  static bool is_checked(dos_handle handle) { return handle >= first_checked_handle; }

  dos_handle take_checked_handle() {
    for (std::size_t i = 0; i < checked_handles; ++i)
      if (!checked_open_[i]) {
        checked_open_[i] = true;
        return static_cast<dos_handle>(first_checked_handle + static_cast<int>(i));
      }
    return -1;
  }

  int release_checked_handle(dos_handle handle) {
    auto at = static_cast<std::size_t>(handle - first_checked_handle);
    if (!checked_open_[at]) return -1;
    checked_open_[at] = false;
    return 0;
  }

  void note_blocking(dos_handle handle, bool blocks) {
    auto at = static_cast<std::size_t>(handle);
    if (blocks && at >= non_blocking_.size()) return;
    if (at >= non_blocking_.size()) non_blocking_.resize(at + 1);
    non_blocking_[at] = !blocks;
  }

  bool left_non_blocking(dos_handle handle) const {
    auto at = static_cast<std::size_t>(handle);
    return handle >= 0 && at < non_blocking_.size() && non_blocking_[at];
  }

  // The run's own open of a source file.
  source_file open_own(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return open_source(AT_FDCWD, path);
    std::size_t length = static_cast<std::size_t>(slash + 1 - path);
    if (open_directory_ < 0 || open_directory_path_.compare(0, std::string::npos, path, length) != 0) {
      forget_open_directory();
      open_directory_ = posix_calls.openat(AT_FDCWD, std::string(path, length).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
      if (open_directory_ < 0) return open_source(AT_FDCWD, path);
      open_directory_path_.assign(path, length);
    }
    return open_source(open_directory_, slash + 1);
  }

  static dos_handle as_handle(int fd) {
    if (fd < 0) return -1;
    if (fd >= first_checked_handle) {
      posix_calls.close(fd);
      return -1;
    }
    return static_cast<dos_handle>(fd);
  }

  void forget_open_directory() {
    if (open_directory_ >= 0) posix_calls.close(open_directory_);
    open_directory_ = -1;
    open_directory_path_.clear();
  }

  // The scan enters the subdirectories of what it reads, first to last and
  // each to the bottom. So each directory read, by the run or ahead, has its
  // subdirectories read ahead in turn, and the workers take first the one
  // that the scan will enter first: they go down the tree in the order the
  // scan will, some way ahead of it.
  void read_ahead(const std::string& parent, const std::vector<std::string>& subdirectories) {
    if (!ahead_available(crew::apart)) return;
    try {
      queue_listings(parent, subdirectories);
    } catch (const std::bad_alloc&) {
      // A hint lost: the run reads those directories itself.
    }
  }

  void queue_listings(const std::string& parent, const std::vector<std::string>& subdirectories) {
    for (const std::string& name : subdirectories) {
      std::string directory = parent + name + "/";
      {
        std::lock_guard<std::mutex> lock(listings_mutex_);
        if (listings_ahead_.size() >= most_listings_ahead) return;
        if (!listings_ahead_.emplace(directory, std::make_shared<listing_slot>()).second) continue;
        listings_waiting_.insert(std::move(directory));
      }
      send_ahead(crew::apart, [this] { read_next_listing_ahead(); }, false);
    }
  }

  void read_next_listing_ahead() {
    std::string directory;
    std::shared_ptr<listing_slot> slot;
    {
      std::lock_guard<std::mutex> lock(listings_mutex_);
      if (listings_waiting_.empty()) return;
      directory = std::move(listings_waiting_.extract(listings_waiting_.begin()).value());
      auto found = listings_ahead_.find(directory);
      if (found == listings_ahead_.end()) return;
      slot = found->second;
    }
    read_listing_ahead(*slot, directory);
  }

  void read_listing_ahead(listing_slot& slot, const std::string& directory) {
    if (!slot.begin()) return;
    std::vector<std::string> subdirectories;
    try {
      read_into(directory, reader_, slot.value);
      subdirectories = subdirectories_of(slot.value.entries);
    } catch (...) {
      // Out of memory, say: the run reads the directory again itself.
      slot.value = read_directory{};
      slot.value.error = dos_access_denied;
    }
    slot.finish();
    read_ahead(directory, subdirectories);
  }

  // In listing order, as the entries are.
  static std::vector<std::string> subdirectories_of(const std::vector<host_entry>& entries) {
    std::vector<std::string> names;
    for (const host_entry& entry : entries)
      if (entry.attribute == attr_directory) names.push_back(entry.name);
    return names;
  }


  // The order in which the scan enters directories: their paths name by
  // name in listing order, a directory before everything below it.
  struct scan_order {
    bool operator()(const std::string& a, const std::string& b) const {
      auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [&](char x, char y) { return key(x) < key(y); });
    }
  };

  read_directory listing_of(const std::string& directory) {
    read_directory result;
    std::shared_ptr<listing_slot> slot;
    {
      std::lock_guard<std::mutex> lock(listings_mutex_);
      auto ahead = listings_ahead_.find(directory);
      if (ahead != listings_ahead_.end()) {
        slot = std::move(ahead->second);
        listings_ahead_.erase(ahead);
        listings_waiting_.erase(directory);
      }
    }
    if (!slot) {
      read_into(directory, reader_, result);
      read_ahead(directory, subdirectories_of(result.entries));
      return result;
    }
    bool made = false;
    slot->take([&](read_directory& r) { read_into(directory, reader_, r); }, &made);
    result = std::move(slot->value);
    if (made) read_ahead(directory, subdirectories_of(result.entries));
    // A failure met ahead is met again: the run's own attempt tells it.
    if (!made && (result.error != dos_ok || result.faulty)) {
      result = read_directory{};
      read_into(directory, reader_, result);
    }
    return result;
  }

  int read_listing(const char* /*pattern*/, host_listing& list) override {
    read_directory result = listing_of(list.directory);
    if (result.error != dos_ok) return result.error;
    list.entries = std::move(result.entries);
    return dos_ok;
  }

  // The entry by the same rules as in a listing; '.' and '..' are the
  // directories they stand for, never hidden.
  int look_up(const char* path, host_entry& entry) override {
    struct stat st {};
    if (posix_calls.fstatat(AT_FDCWD, path, &st, 0) != 0)
      return errno == ENOENT || errno == ENOTDIR ? dos_file_not_found : dos_access_denied;
    const char* slash = std::strrchr(path, '/');
    entry.name = slash != nullptr ? slash + 1 : path;
    entry.attribute = attribute_of(is_dot_entry(entry.name) ? "" : entry.name.c_str(), true, st);
    if (S_ISREG(st.st_mode)) entry.size = static_cast<uint64_t>(st.st_size);
    clock_.pack(st.st_mtime, entry.date, entry.time);
    return dos_ok;
  }

  // An entry goes by its own name, which must already be in 8.3 form; it
  // is compared for letter case as it is, in 8.3 form or not.
  const std::string& search_name(const host_entry& entry) const override { return entry.name; }

  bool check_name(const host_listing& list, const host_entry& entry, const std::string& name) const override {
    if (is_dos_name(name.c_str())) return true;
    refuse(entry.name.c_str(), "Name is not in 8.3 form: %s%s", list.directory.c_str(), entry.name.c_str());
    return false;
  }

  dos_clock clock_;
  reader reader_;
  unsigned workers_ = 0;                // of the apart crew; the sharing crew has as many at most
  std::size_t free_for_workers_ = 0;    // descriptors that the workers may hold in the run's table
  std::size_t files_ahead_ = 0;
  std::mutex listings_mutex_;  // the workers add to the directories read ahead
  std::unordered_map<std::string, std::shared_ptr<listing_slot>> listings_ahead_;
  std::set<std::string, scan_order> listings_waiting_;  // read ahead, not yet begun
  int open_directory_ = -1;  // the directory of the last file opened, or -1
  std::string open_directory_path_;
  open_plan plan_;
  std::vector<bool> non_blocking_;  // by handle: a source file open_source left non-blocking
  std::bitset<checked_handles> checked_open_;
};

}  // namespace

file_services& host_file_services() {
  static posix_file_services services;
  return services;
}
