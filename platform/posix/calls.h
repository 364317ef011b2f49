// The system calls of the POSIX host. Every one of them is made through this
// table, so that a test can have any of them fail as a host can (a full
// descriptor table, a read error, a copy that stops short, no thread to be
// had), with the workers on. Every entry begins as the host's own call;
// whatever changes one puts it back before the next run. The C library's
// own helpers that a run cannot see fail (the calendar, the page size, the
// thread attributes and the join of a worker) are called directly.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

struct posix_call_table {
  // Files and directories.
  int (*openat)(int directory, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int directory, const char* path, struct stat* st, int flags);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  int (*fcntl)(int fd, int command, int argument);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // What torvex-stage makes in its stage directory.
  int (*mkdirat)(int directory, const char* path, mode_t mode);
  int (*linkat)(int from_directory, const char* from, int to_directory, const char* to, int flags);
  int (*unlinkat)(int directory, const char* path, int flags);
  int (*futimens)(int fd, const struct timespec times[2]);
  // File data moved inside the kernel, source to image, and the pipe it
  // moves through where the two do not line up.
  int (*pipe2)(int ends[2], int flags);
  ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags);
  ssize_t (*splice)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags);
  // What the process may have and who it runs as.
  int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);
  int (*sched_getaffinity)(pid_t process, size_t size, cpu_set_t* set);
  int (*getrlimit)(int resource, struct rlimit* limit);
  uid_t (*geteuid)();
};

extern posix_call_table posix_calls;

// The host's own calls, as the table holds them at program start.
posix_call_table host_posix_calls();
