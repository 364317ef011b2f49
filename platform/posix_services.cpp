// The file services on a POSIX host. Each directory is read once, its
// entries sorted by name, and given the DOS attributes, packed local-time
// stamps and 8.3 names that the scan expects:
//   - a name beginning with '.' is hidden and system;
//   - anything but a regular file or a directory (after following symbolic
//     links) is system: FIFOs, sockets, devices, dangling links;
//   - a selected entry whose name is not 8.3, two selected names equal but
//     for letter case, and a regular file of 4 GiB or more end the run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos_name.h"
#include "platform/host_listing.h"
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

class posix_file_services final : public host_listing_services {
 public:
  posix_file_services() : host_listing_services("/") {}

  // The files of one directory are read one after another, so the directory
  // is held open and each file is opened by its last name alone: the kernel
  // walks the whole path once per directory instead of once per file.
  dos_handle open_read(const char* path) override {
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

  dos_handle create_file(const char* name) override {
    return as_handle(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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

  int close_handle(dos_handle handle) override { return ::close(handle) == 0 ? 0 : -1; }

  void leave_out_of_search(const char* image_name) override {
    struct stat st {};
    image_known_ = ::stat(image_name, &st) == 0 && S_ISREG(st.st_mode);
    image_device_ = st.st_dev;
    image_inode_ = st.st_ino;
    // A new run: nothing read or converted by an earlier one still holds.
    forget_listing();
    clock_ = dos_clock{};
    forget_open_directory();
  }

 private:
  static dos_handle as_handle(int fd) {
    if (fd < 0) return -1;
    if (fd > INT16_MAX) {
      ::close(fd);
      return -1;
    }
    return static_cast<dos_handle>(fd);
  }

  // Whether the entry itself, not what a link names, can be examined.
  static bool can_look_at(int fd, const char* name) {
    struct stat entry {};
    return ::fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
  }

  void forget_open_directory() {
    if (open_directory_ >= 0) ::close(open_directory_);
    open_directory_ = -1;
    open_directory_path_.clear();
  }

  bool is_image(const struct stat& st) const {
    return image_known_ && st.st_dev == image_device_ && st.st_ino == image_inode_;
  }

  int read_listing(const char* /*pattern*/, host_listing& list) override {
    const std::string& directory = list.directory;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
      return errno == ENOENT || errno == ENOTDIR ? dos_path_not_found : dos_access_denied;
    int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir);
      if (found == nullptr) {
        if (errno == 0) break;
        // A directory that fails part way would enter the volume short.
        ::closedir(dir);
        return dos_access_denied;
      }
      const char* name = found->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat st {};
      bool stat_ok = ::fstatat(fd, name, &st, 0) == 0;
      // Names that can be listed but not looked at: the directory lacks
      // search permission, and would otherwise enter the volume empty.
      if (!stat_ok && errno == EACCES && !can_look_at(fd, name)) {
        ::closedir(dir);
        return dos_access_denied;
      }
      if (stat_ok && S_ISREG(st.st_mode) && is_image(st)) continue;
      host_entry entry{name, {}, attribute_of(name, stat_ok, st), 0, 0, 0};
      if (stat_ok) {
        clock_.pack(st.st_mtime, entry.date, entry.time);
        if (S_ISREG(st.st_mode)) entry.size = static_cast<uint64_t>(st.st_size);
      }
      list.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(list.entries.begin(), list.entries.end(),
              [](const host_entry& a, const host_entry& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    return dos_ok;
  }

  // An entry goes by its own name, which must already be in 8.3 form; it
  // is compared for letter case as it is, in 8.3 form or not.
  const std::string& search_name(const host_entry& entry) const override { return entry.name; }

  void check_name(const host_listing& list, const host_entry& entry, const std::string& name) const override {
    if (!is_dos_name(name.c_str())) fatal("Name is not in 8.3 form: %s%s", list.directory.c_str(), entry.name.c_str());
  }

  dos_clock clock_;
  int open_directory_ = -1;  // the directory of the last file opened, or -1
  std::string open_directory_path_;
  bool image_known_ = false;
  dev_t image_device_ = 0;
  ino_t image_inode_ = 0;
};

}  // namespace

file_services& host_file_services() {
  static posix_file_services services;
  return services;
}
