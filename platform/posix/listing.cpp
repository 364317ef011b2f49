#include "platform/posix/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/posix/calls.h"

namespace {

// A link that leads nowhere, or loops, is left out like any system entry.
bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The order of a listing: its names byte by byte.
bool name_before(const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; }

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
  if (stat_ok) {
    dos_stamp stamp = clock.pack(st.st_mtime);
    entry.date = stamp.date;
    entry.time = stamp.time;
  }
  result.entries.push_back(std::move(entry));
  return true;
}

}  // namespace

dos_stamp dos_clock::pack(time_t when) {
  if (valid_ && when == last_) return stamp_;
  struct tm local {};
  calendar_time calendar;
  if (localtime_r(&when, &local) != nullptr) {
    calendar = {local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  } else {
    // A time too far out for the calendar lies beyond one end of the range.
    calendar.year = when < 0 ? 1979 : 2108;
  }
  last_ = when;
  valid_ = true;
  stamp_ = pack_dos_stamp(calendar);
  return stamp_;
}

bool image_identity::is_own_path(int directory, const char* entry) const {
  struct stat st {};
  return parent_known && name == entry && posix_calls.fstat(directory, &st) == 0 && st.st_dev == parent_device &&
         st.st_ino == parent_inode;
}

image_identity identity_of(const char* image_name) {
  image_identity image;
  if (*image_name == '\0') return image;  // a run that writes no image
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

// For its owner, the kernel decides by the owner's bits of the mode alone,
// so a file that they allow needs no call to ask; anyone else asks.
bool reader::may_read(int directory, const char* name, const struct stat& st) const {
  if (st.st_uid == user && (st.st_mode & S_IRUSR) != 0) return true;
  return posix_calls.faccessat(directory, name, R_OK, AT_EACCESS) == 0;
}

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
  // Each directory is dated by a clock of its own: a worker may read it.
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
