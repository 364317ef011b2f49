// The system calls of the POSIX services, made through one table so that a
// test can have any of them fail as a host can (a full descriptor table, a
// read error, no thread to be had), with the workers on. Every entry begins
// as the host's own call; whatever changes one puts it back before the next
// run.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

struct posix_call_table {
  int (*openat)(int directory, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int directory, const char* path, struct stat* st, int flags);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  int (*fcntl)(int fd, int command, int argument);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);
  int (*sched_getaffinity)(pid_t process, size_t size, cpu_set_t* set);
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*unshare)(int flags);
  int (*prctl)(int option, unsigned long argument);
  // Many files of one directory opened at once (each fd, or -errno), and
  // many descriptors closed at once: one request to the kernel where the
  // host can batch them.
  void (*open_batch)(int directory, const char* const* names, int count, int flags, int* fds);
  void (*close_batch)(const int* fds, int count);
  // File data moved inside the kernel, source to image.
  ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags);
  ssize_t (*splice)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags);
};

extern posix_call_table posix_calls;

// The host's own calls, as the table holds them at program start.
posix_call_table host_posix_calls();
