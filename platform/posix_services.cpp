// The file services on a POSIX host. Each directory is read once, its
// entries sorted by name, and given the DOS attributes, packed local-time
// stamps and 8.3 names that the scan expects:
//   - a name beginning with '.' is hidden and system;
//   - anything but a regular file or a directory (after following symbolic
//     links) is system: FIFOs, sockets, devices, dangling links;
//   - a selected entry whose name is not 8.3, two selected names equal but
//     for letter case, and a regular file of 4 GiB or more end the run.
// Worker threads read the directories that the scan will enter next, and
// open the files that the writing pass will copy next, while the run goes
// on: on a tree of many small files nearly all the time is spent waiting on
// such calls. What the run sees is the same as without them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ahead.h"
#include "platform/dos_name.h"
#include "platform/host_listing.h"
#include "platform/kernel_copy.h"
#include "platform/open_ahead.h"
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
    attribute = attr_system;  // a dangling link
  else if (S_ISDIR(st.st_mode))
    attribute = attr_directory;
  else if (!S_ISREG(st.st_mode))
    attribute = attr_system;
  if (name[0] == '.') attribute |= attr_hidden | attr_system;
  return attribute;
}

// Which file is the image, so that a listing leaves it out.
struct image_identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool is(const struct stat& st) const { return known && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode; }
};

// Whether the entry itself, not what a link names, can be examined.
bool can_look_at(int fd, const char* name) {
  struct stat entry {};
  return ::fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

// A directory as read, before its times are put in DOS form: that is done
// by the run, whose clock remembers the last time it converted.
struct read_directory {
  int error = dos_ok;
  std::vector<host_entry> entries;
  std::vector<time_t> times;  // beside entries
  std::vector<bool> timed;    // whether the entry could be looked at for its time
};

void read_into(const std::string& directory, const image_identity& image, read_directory& result) {
  std::unique_ptr<DIR, int (*)(DIR*)> held(::opendir(directory.empty() ? "." : directory.c_str()), ::closedir);
  DIR* dir = held.get();
  if (dir == nullptr) {
    result.error = errno == ENOENT || errno == ENOTDIR ? dos_path_not_found : dos_access_denied;
    return;
  }
  int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      // A directory that fails part way would enter the volume short.
      if (errno != 0) result.error = dos_access_denied;
      break;
    }
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    bool stat_ok = ::fstatat(fd, name, &st, 0) == 0;
    // Names that can be listed but not looked at: the directory lacks
    // search permission, and would otherwise enter the volume empty.
    if (!stat_ok && errno == EACCES && !can_look_at(fd, name)) {
      result.error = dos_access_denied;
      break;
    }
    if (stat_ok && image.is(st)) continue;
    host_entry entry{name, {}, attribute_of(name, stat_ok, st), 0, 0, 0};
    if (stat_ok && S_ISREG(st.st_mode)) entry.size = static_cast<uint64_t>(st.st_size);
    result.entries.push_back(std::move(entry));
    result.times.push_back(stat_ok ? st.st_mtime : 0);
    result.timed.push_back(stat_ok);
  }
  if (result.error != dos_ok) {
    result.entries.clear();
    result.times.clear();
    result.timed.clear();
  }
}

class posix_file_services final : public host_listing_services {
 public:
  posix_file_services() : host_listing_services("/") {}
  ~posix_file_services() override { forget_open_directory(); }

  // The files of one directory are read one after another, so the directory
  // is held open and each file is opened by its last name alone: the kernel
  // walks the whole path once per directory instead of once per file. Most
  // files have been opened ahead by the workers by then.
  dos_handle open_read(const char* path) override {
    int ahead = plan_.take(path);
    if (ahead >= 0) {
      if (ahead <= INT16_MAX) return static_cast<dos_handle>(ahead);
      plan_.release(ahead);  // a number no handle can carry; a worker closes it
      return -1;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return as_handle(::open(path, O_RDONLY | O_CLOEXEC));
    std::size_t length = static_cast<std::size_t>(slash + 1 - path);
    if (open_directory_ < 0 || open_directory_path_.compare(0, std::string::npos, path, length) != 0) {
      forget_open_directory();
      open_directory_ = ::open(std::string(path, length).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (open_directory_ < 0) return as_handle(::open(path, O_RDONLY | O_CLOEXEC));
      open_directory_path_.assign(path, length);
    }
    return as_handle(::openat(open_directory_, slash + 1, O_RDONLY | O_CLOEXEC));
  }

  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    int32_t total = 0;
    while (total < count) {
      ssize_t got = ::read(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override {
    return copy_inside_kernel(source, image, count);
  }

  dos_handle create_file(const char* name) override {
    image_handle_ = as_handle(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return image_handle_;
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    int32_t total = 0;
    while (total < count) {
      ssize_t put = ::write(handle, buffer + total, static_cast<std::size_t>(count - total));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      total += static_cast<int32_t>(put);
    }
    return total;
  }

  int close_handle(dos_handle handle) override {
    if (plan_.release(handle)) return 0;
    // The image closes when the writing pass is over: nothing opened ahead is wanted now.
    if (handle == image_handle_) {
      image_handle_ = -1;
      plan_.forget();
      forget_open_directory();
    }
    return ::close(handle) == 0 ? 0 : -1;
  }

  void leave_out_of_search(const char* image_name) override {
    struct stat st {};
    image_.known = ::stat(image_name, &st) == 0 && S_ISREG(st.st_mode);
    image_.device = st.st_dev;
    image_.inode = st.st_ino;
    // A new run: nothing read, converted or opened by an earlier one still holds.
    forget_listing();
    listings_ahead_.clear();
    clock_ = dos_clock{};
    plan_.forget();
    forget_open_directory();
    image_handle_ = -1;
  }

 private:
  using listing_slot = ahead_slot<read_directory>;

  // How many directories may wait, read ahead, for the scan to enter them.
  static constexpr std::size_t most_listings_ahead = 4096;

  static dos_handle as_handle(int fd) {
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
      ::close(fd);
      return -1;
    }
    return static_cast<dos_handle>(fd);
  }

  void forget_open_directory() {
    if (open_directory_ >= 0) ::close(open_directory_);
    open_directory_ = -1;
    open_directory_path_.clear();
  }

  // The scan enters the subdirectories of what it reads, first to last and
  // each to the bottom, so the first of them is read ahead first.
  void read_subdirectories_ahead(const host_listing& list) {
    if (!ahead_available()) return;
    std::vector<std::function<void()>> jobs;
    for (const host_entry& entry : list.entries) {
      if (entry.attribute != attr_directory || listings_ahead_.size() >= most_listings_ahead) continue;
      std::string directory = list.directory + entry.name + "/";
      auto slot = std::make_shared<listing_slot>();
      if (!listings_ahead_.emplace(directory, slot).second) continue;
      jobs.push_back([slot, directory, image = image_] {
        if (!slot->begin()) return;
        try {
          read_into(directory, image, slot->value);
        } catch (...) {
          // Out of memory, say: the run reads the directory again itself.
          slot->value = read_directory{};
          slot->value.error = dos_access_denied;
        }
        slot->finish();
      });
    }
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) send_ahead(std::move(*job), true);
  }

  int read_listing(const char* /*pattern*/, host_listing& list) override {
    read_directory result;
    auto ahead = listings_ahead_.find(list.directory);
    if (ahead == listings_ahead_.end()) {
      read_into(list.directory, image_, result);
    } else {
      std::shared_ptr<listing_slot> slot = std::move(ahead->second);
      listings_ahead_.erase(ahead);
      bool made = false;
      slot->take([&](read_directory& r) { read_into(list.directory, image_, r); }, &made);
      result = std::move(slot->value);
      // A failure found ahead is read again: the run's own attempt tells it.
      if (result.error != dos_ok && !made) {
        result = read_directory{};
        read_into(list.directory, image_, result);
      }
    }
    if (result.error != dos_ok) return result.error;
    list.entries = std::move(result.entries);
    for (std::size_t i = 0; i < list.entries.size(); ++i)
      if (result.timed[i]) clock_.pack(result.times[i], list.entries[i].date, list.entries[i].time);
    std::sort(list.entries.begin(), list.entries.end(),
              [](const host_entry& a, const host_entry& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    read_subdirectories_ahead(list);
    note_for_the_writing_pass(list);
    return dos_ok;
  }

  // What the scan will take from the directory: its plain subdirectories
  // and files, which hidden and system entries are not.
  void note_for_the_writing_pass(const host_listing& list) {
    std::vector<std::string> subdirectories, files;
    for (const host_entry& entry : list.entries) {
      if (entry.attribute == attr_directory)
        subdirectories.push_back(entry.name);
      else if ((entry.attribute & (attr_directory | attr_system)) == 0)
        files.push_back(entry.name);
    }
    plan_.note_directory(list.directory, std::move(subdirectories), std::move(files));
  }

  // An entry goes by its own name, which must already be in 8.3 form; it
  // is compared for letter case as it is, in 8.3 form or not.
  const std::string& search_name(const host_entry& entry) const override { return entry.name; }

  void check_name(const host_listing& list, const host_entry& entry, const std::string& name) const override {
    if (!is_dos_name(name.c_str())) fatal("Name is not in 8.3 form: %s%s", list.directory.c_str(), entry.name.c_str());
  }

  dos_clock clock_;
  image_identity image_;
  dos_handle image_handle_ = -1;
  std::unordered_map<std::string, std::shared_ptr<listing_slot>> listings_ahead_;
  int open_directory_ = -1;  // the directory of the last file opened, or -1
  std::string open_directory_path_;
  open_plan plan_;
};

}  // namespace

file_services& host_file_services() {
  static posix_file_services services;
  return services;
}
