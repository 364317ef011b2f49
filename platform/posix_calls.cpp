#include "platform/posix_calls.h"

#include "platform/batch_calls.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int host_openat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
}
int host_fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int host_getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

int host_prctl(int option, unsigned long argument) { return ::prctl(option, argument, 0UL, 0UL, 0UL); }

ssize_t host_splice(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
  return ::splice(in, in_offset, out, out_offset, count, flags);
}

}  // namespace

posix_call_table host_posix_calls() {
  return {host_openat,  ::close,     ::read,      ::write,           ::fstat,
          ::fstatat,    ::faccessat, host_fcntl,  ::fdopendir,       ::readdir,
          ::closedir,   ::pthread_create, ::sched_getaffinity, host_getrlimit, ::unshare,
          host_prctl,   host_open_batch, host_close_batch, ::copy_file_range, host_splice};
}

posix_call_table posix_calls = host_posix_calls();
