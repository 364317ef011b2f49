// The stage on a POSIX host: every entry is made relative to a descriptor
// of the stage directory that holds it, with O_EXCL and O_NOFOLLOW or
// mkdirat, so no path is walked again once made and nothing already there
// is written through. Calls go through the host's table, so that tests can
// make them fail.
#include "platform/stage_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/calls.h"

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t copy_block = 1 << 16;

struct stage_host_state {
  std::string failure;
  bool known = false;  // the stage directory's identity
  dev_t device = 0;
  ino_t inode = 0;
};
stage_host_state host;

bool failed() {
  host.failure = std::strerror(errno);
  return false;
}

// Where a hard link cannot be made but a copy can.
bool copy_instead(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP;
}

bool is_empty_directory(int fd) {
  int listed = posix_calls.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  DIR* dir = listed < 0 ? nullptr : posix_calls.fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) posix_calls.close(listed);
    return false;
  }
  bool empty = true;
  while (const dirent* found = posix_calls.readdir(dir))
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) empty = false;
  posix_calls.closedir(dir);
  return empty;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = posix_calls.write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? failed() : (errno = EIO, failed());
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// The data of in into out: inside the kernel where it can be, else read
// and written here.
bool copy_data(int in, int out) {
  for (;;) {
    ssize_t moved = posix_calls.copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (moved > 0) continue;
    if (moved == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return failed();
    break;
  }
  static char buffer[copy_block];
  for (;;) {
    ssize_t got = posix_calls.read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed();
    if (got == 0) return true;
    if (!write_all(out, buffer, static_cast<std::size_t>(got))) return false;
  }
}

bool take_date(int fd, const struct timespec& changed) {
  struct timespec times[2] = {{0, UTIME_OMIT}, changed};
  return posix_calls.futimens(fd, times) == 0 || failed();
}

bool take_date_of(int fd, const std::string& dated_as) {
  struct stat st {};
  if (posix_calls.fstatat(AT_FDCWD, dated_as.c_str(), &st, 0) != 0) return failed();
  return take_date(fd, st.st_mtim);
}

bool close_made(int fd, bool ok) {
  if (posix_calls.close(fd) != 0 && ok) return failed();
  return ok;
}

put_result copy_file(const char* source, int directory, const char* name) {
  int in = posix_calls.openat(AT_FDCWD, source, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (in < 0) return failed(), put_result::failed;
  struct stat st {};
  if (posix_calls.fstat(in, &st) != 0) {
    failed();
    posix_calls.close(in);
    return put_result::failed;
  }
  int out = posix_calls.openat(directory, name, new_file_flags, st.st_mode & 0777);
  if (out < 0) {
    failed();
    posix_calls.close(in);
    return put_result::failed;
  }
  bool ok = copy_data(in, out) && take_date(out, st.st_mtim);
  posix_calls.close(in);
  return close_made(out, ok) ? put_result::copied : put_result::failed;
}

}  // namespace

const std::string& stage_failure() { return host.failure; }

stage_directory open_stage(const char* path, stage_start& start) {
  host = stage_host_state{};
  start = stage_start::failed;
  bool made = posix_calls.mkdirat(AT_FDCWD, path, 0777) == 0;
  if (!made && errno != EEXIST) return failed(), -1;
  // STAGE may be a link the user gave; nothing below it is followed.
  int fd = posix_calls.openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return failed(), -1;
  struct stat st {};
  if (posix_calls.fstat(fd, &st) != 0) {
    failed();
    posix_calls.close(fd);
    return -1;
  }
  if (!made && !is_empty_directory(fd)) {
    posix_calls.close(fd);
    start = stage_start::not_empty;
    return -1;
  }
  host.known = true;
  host.device = st.st_dev;
  host.inode = st.st_ino;
  start = stage_start::made;
  return fd;
}

bool is_stage(const std::string& source_directory) {
  struct stat st {};
  return host.known && posix_calls.fstatat(AT_FDCWD, source_directory.c_str(), &st, 0) == 0 &&
         st.st_dev == host.device && st.st_ino == host.inode;
}

stage_directory make_stage_directory(stage_directory parent, const char* name) {
  if (posix_calls.mkdirat(parent, name, 0777) != 0) return failed(), -1;
  int fd = posix_calls.openat(parent, name, directory_flags, 0);
  return fd < 0 ? (failed(), -1) : fd;
}

put_result put_stage_file(const char* source, stage_directory directory, const char* name, bool copy) {
  if (!copy) {
    if (posix_calls.linkat(AT_FDCWD, source, directory, name, AT_SYMLINK_FOLLOW) == 0) return put_result::linked;
    if (!copy_instead(errno)) return failed(), put_result::failed;
  }
  return copy_file(source, directory, name);
}

bool write_stage_file(stage_directory directory, const char* name, const std::string& contents,
                      const std::string& dated_as) {
  int out = posix_calls.openat(directory, name, new_file_flags, 0666);
  if (out < 0) return failed();
  bool ok = write_all(out, contents.data(), contents.size()) && take_date_of(out, dated_as);
  return close_made(out, ok);
}

bool close_stage_directory(stage_directory directory, const std::string& dated_as) {
  return close_made(directory, take_date_of(directory, dated_as));
}

const char* why_not_staged(const std::string& path) {
  struct stat st {};
  if (posix_calls.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return "link that leads nowhere";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  return nullptr;
}
