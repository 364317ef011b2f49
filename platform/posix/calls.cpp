#include "platform/posix/calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// The calls whose declarations differ from the table's: optional or
// variadic arguments, or a resource type of glibc's own.
int host_openat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
}
int host_fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int host_getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
ssize_t host_splice(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
  return ::splice(in, in_offset, out, out_offset, count, flags);
}

}  // namespace

posix_call_table host_posix_calls() {
  return {
      .openat = host_openat,
      .close = ::close,
      .read = ::read,
      .write = ::write,
      .lseek = ::lseek,
      .ftruncate = ::ftruncate,
      .fstat = ::fstat,
      .fstatat = ::fstatat,
      .faccessat = ::faccessat,
      .fcntl = host_fcntl,
      .fdopendir = ::fdopendir,
      .readdir = ::readdir,
      .closedir = ::closedir,
      .mkdirat = ::mkdirat,
      .linkat = ::linkat,
      .unlinkat = ::unlinkat,
      .futimens = ::futimens,
      .pipe2 = ::pipe2,
      .copy_file_range = ::copy_file_range,
      .splice = host_splice,
      .pthread_create = ::pthread_create,
      .sched_getaffinity = ::sched_getaffinity,
      .getrlimit = host_getrlimit,
      .geteuid = ::geteuid,
  };
}

posix_call_table posix_calls = host_posix_calls();
