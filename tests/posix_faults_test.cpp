// Faults of the host itself, met by whole runs through the POSIX services
// with their workers on: one system call at a time fails as a host can make
// it fail. The run's own call decides every outcome: a fault met only by a
// worker leaves the image as it would have been, and a fault the run meets
// ends it with its message. Either way nothing is left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_services.h"
#include "platform/posix/calls.h"
#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"

namespace {

// The thread the run is on: the test's own.
std::thread::id run_thread;
bool on_a_worker() { return std::this_thread::get_id() != run_thread; }

bool ends_with(const std::string& text, const char* end) {
  std::string tail = end;
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The file a descriptor stands for, in the table of the thread that asks.
std::string path_of(int fd) { return file_of_descriptor(fd, descriptor_table::this_thread); }

const posix_call_table host = host_posix_calls();

// Opening a source file for reading, as opposed to a directory or the image.
bool opens_a_source(int flags) { return (flags & (O_PATH | O_DIRECTORY | O_WRONLY)) == 0; }

int eacces_opening_b(int directory, const char* path, int flags, mode_t mode) {
  if (opens_a_source(flags) && ends_with(path, "B.TXT")) return errno = EACCES, -1;
  return host.openat(directory, path, flags, mode);
}
int emfile_opening_b(int directory, const char* path, int flags, mode_t mode) {
  if (opens_a_source(flags) && ends_with(path, "B.TXT")) return errno = EMFILE, -1;
  return host.openat(directory, path, flags, mode);
}
int eacces_on_workers(int directory, const char* path, int flags, mode_t mode) {
  if (on_a_worker()) return errno = EACCES, -1;
  return host.openat(directory, path, flags, mode);
}
int emfile_on_workers(int directory, const char* path, int flags, mode_t mode) {
  if (on_a_worker()) return errno = EMFILE, -1;
  return host.openat(directory, path, flags, mode);
}
int eagain_for_threads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int threads_left = 0;
int eagain_after_two_threads(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                             void* argument) {
  if (threads_left-- <= 0) return EAGAIN;
  return host.pthread_create(thread, attributes, start, argument);
}
ssize_t eio_reading_b(int fd, void* buffer, size_t count) {
  if (ends_with(path_of(fd), "/B.TXT")) return errno = EIO, -1;
  return host.read(fd, buffer, count);
}
ssize_t short_reads(int fd, void* buffer, size_t count) { return host.read(fd, buffer, count < 100 ? count : 100); }
std::size_t image_room = 0;
ssize_t enospc_after_two_blocks(int fd, const void* buffer, size_t count) {
  if (count > image_room) return errno = ENOSPC, -1;
  image_room -= count;
  return host.write(fd, buffer, count);
}
struct dirent* eio_listing_docs(DIR* dir) {
  if (ends_with(path_of(::dirfd(dir)), "/DOCS")) return errno = EIO, nullptr;
  return host.readdir(dir);
}
DIR* enomem_listing(int fd) {
  (void)fd;
  return errno = ENOMEM, nullptr;
}
int eacces_checking_b(int directory, const char* path, int mode, int flags) {
  if (ends_with(path, "B.TXT")) return errno = EACCES, -1;
  return host.faccessat(directory, path, mode, flags);
}
// MANY/F0 is empty: after the scan has looked at it, the next looks find
// it gone, or a FIFO in its place.
std::atomic<int> looks_at_f0{0};
bool is_f0(const char* path) { return std::strcmp(path, "F0") == 0 || ends_with(path, "/MANY/F0"); }
int enoent_for_f0_after_the_scan(int directory, const char* path, struct stat* st, int flags) {
  if ((flags & AT_SYMLINK_NOFOLLOW) == 0 && is_f0(path) && looks_at_f0++ > 0) return errno = ENOENT, -1;
  return host.fstatat(directory, path, st, flags);
}
int fifo_for_f0_after_the_scan(int directory, const char* path, struct stat* st, int flags) {
  int result = host.fstatat(directory, path, st, flags);
  if (result == 0 && (flags & AT_SYMLINK_NOFOLLOW) == 0 && is_f0(path) && looks_at_f0++ > 0)
    st->st_mode = S_IFIFO | (st->st_mode & 07777);
  return result;
}
int eacces_following_b(int directory, const char* path, struct stat* st, int flags) {
  if ((flags & AT_SYMLINK_NOFOLLOW) == 0 && ends_with(path, "B.TXT")) return errno = EACCES, -1;
  return host.fstatat(directory, path, st, flags);
}
// Setting a source file to block fails for B.TXT, or for MANY/F0, which is
// empty and never read.
int eperm_setting_to_block(int fd, int command, int argument, const char* end) {
  if (command == F_SETFL && ends_with(path_of(fd), end)) return errno = EPERM, -1;
  return host.fcntl(fd, command, argument);
}
int eperm_blocking_b(int fd, int command, int argument) { return eperm_setting_to_block(fd, command, argument, "/B.TXT"); }
int eperm_blocking_empty(int fd, int command, int argument) {
  return eperm_setting_to_block(fd, command, argument, "/MANY/F0");
}
// The kernel copies of file data, which BIG/ holds enough of: P1.BIN and
// P2.BIN go through the run's pipe, R.BIN by copy_file_range.
bool is_the_image(int fd) { return ends_with(path_of(fd), "/IMG.ISO"); }
// Every copy_file_range of a copy moves one block, and the next step fails:
// each copy stops short, and what it moved is taken back.
bool copy_moved_a_block = false;
ssize_t copy_range_stops_short(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
  if (copy_moved_a_block) {
    copy_moved_a_block = false;
    return errno = EIO, -1;
  }
  copy_moved_a_block = true;
  return host.copy_file_range(in, in_offset, out, out_offset, count < 16384 ? count : 16384, flags);
}
// Taking back: moving a position back by what a copy moved, and cutting the image.
off_t eio_moving_back(int fd, off_t offset, int whence) {
  if (offset != 0) return errno = EIO, -1;
  return host.lseek(fd, offset, whence);
}
int eio_cutting_the_image(int, off_t) { return errno = EIO, -1; }
// The first splice from the pipe into the image moves half of what the pipe
// holds and the next one fails, which leaves the other half in the pipe.
void copies_stop_short(posix_call_table& calls) {
  copy_moved_a_block = false;
  calls.copy_file_range = copy_range_stops_short;
}
int image_splices = 0;
ssize_t splice_into_the_image_stops_short(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                                          unsigned flags) {
  if (is_the_image(out) && ++image_splices == 1) return host.splice(in, in_offset, out, out_offset, count / 2, flags);
  if (is_the_image(out) && image_splices == 2) return errno = EIO, -1;
  return host.splice(in, in_offset, out, out_offset, count, flags);
}
int one_processor(pid_t process, size_t size, cpu_set_t* set) {
  (void)process;
  CPU_ZERO_S(size, set);
  CPU_SET_S(0, size, set);
  return 0;
}

enum class image_left { same, front_part, none };

struct host_fault {
  const char* name;
  std::function<void(posix_call_table&)> inject;
  int status;
  const char* err;  // %s stands for the source path, with its separator
  image_left image;
  mode_t b_mode = 0;  // B.TXT's mode, where not 0: one only root may read then
};

void PrintTo(const host_fault& c, std::ostream* os) { *os << c.name; }

// src { A.TXT (40000 bytes), B.TXT (5000), BIG { P1.BIN, P2.BIN, R.BIN (about 200 KB each) },
//       DOCS { C.TXT }, MANY { 60 small files } }
std::string make_tree(const temp_tree& dir) {
  std::string a(40000, '\0'), b(5000, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7 + i / 2048);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 3 + 1);
  dir.file("src/A.TXT", a);
  dir.file("src/B.TXT", b);
  dir.file("src/DOCS/C.TXT", b);
  // Whole sectors for P1.BIN, so that P2.BIN begins on an odd sector too.
  dir.file("src/BIG/P1.BIN", patterned_bytes(98 * 2048, 4));
  dir.file("src/BIG/P2.BIN", patterned_bytes(99 * 2048, 5));
  dir.file("src/BIG/R.BIN", patterned_bytes(200000, 6));
  for (int i = 0; i < 60; ++i) dir.file("src/MANY/F" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'm'));
  return dir.path("src");
}

class posix_host_fault : public testing::TestWithParam<host_fault> {
 protected:
  void SetUp() override {
    run_thread = std::this_thread::get_id();
    host_file_services().end_run();  // no worker of an earlier test reads the table as it changes
  }
  void TearDown() override { posix_calls = host_posix_calls(); }
};

TEST_P(posix_host_fault, the_run_decides_and_leaves_nothing_open) {
  const host_fault& c = GetParam();
  temp_tree dir;
  const std::string source = make_tree(dir);
  if (c.b_mode != 0) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read a file whose mode lets no one read it";
    ASSERT_EQ(::chmod((source + "/B.TXT").c_str(), c.b_mode), 0);
  }
  const std::string image = dir.path("IMG.ISO");
  run_result good = run_tool({"-q", source, "LABEL", image}, nullptr);
  ASSERT_EQ(good.status, 0) << good.err;
  const std::string good_image = read_file_bytes(image);
  ASSERT_EQ(::unlink(image.c_str()), 0);

  const int before = open_descriptors();
  c.inject(posix_calls);
  run_result result = run_tool({"-q", source, "LABEL", image}, nullptr);
  posix_calls = host_posix_calls();

  std::string expected = c.err;
  for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, source + "/");
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(open_descriptors(), before) << "a file or directory left open";
  switch (c.image) {
    case image_left::same:
      EXPECT_EQ(read_file_bytes(image), good_image);
      break;
    case image_left::front_part: {
      std::string left = read_file_bytes(image);
      EXPECT_LT(left.size(), good_image.size());
      EXPECT_EQ(left, good_image.substr(0, left.size()));
      break;
    }
    case image_left::none:
      EXPECT_NE(::access(image.c_str(), F_OK), 0) << "no image is created";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    faults, posix_host_fault,
    testing::Values(
        host_fault{"eacces_opening_a_source", [](posix_call_table& calls) { calls.openat = eacces_opening_b; }, 1,
                   "Can't open %sB.TXT\n\n", image_left::front_part},
        host_fault{"emfile_opening_a_source", [](posix_call_table& calls) { calls.openat = emfile_opening_b; }, 1,
                   "Can't open %sB.TXT\n\n", image_left::front_part},
        host_fault{"eacces_for_every_open_of_a_worker",
                   [](posix_call_table& calls) { calls.openat = eacces_on_workers; },
                   0, "", image_left::same},
        host_fault{"emfile_for_every_open_of_a_worker",
                   [](posix_call_table& calls) { calls.openat = emfile_on_workers; },
                   0, "", image_left::same},
        host_fault{"eagain_for_every_thread", [](posix_call_table& calls) { calls.pthread_create = eagain_for_threads; },
                   0, "", image_left::same},
        host_fault{"eagain_after_two_threads",
                   [](posix_call_table& calls) {
                     threads_left = 2;
                     calls.pthread_create = eagain_after_two_threads;
                   },
                   0, "", image_left::same},
        host_fault{"one_processor", [](posix_call_table& calls) { calls.sched_getaffinity = one_processor; }, 0, "",
                   image_left::same},
        host_fault{"eperm_setting_a_source_to_block", [](posix_call_table& calls) { calls.fcntl = eperm_blocking_b; },
                   1, "Can't open %sB.TXT\n\n", image_left::front_part},
        host_fault{"eperm_setting_an_empty_source_to_block",
                   [](posix_call_table& calls) { calls.fcntl = eperm_blocking_empty; }, 0, "", image_left::same},
        host_fault{"eio_reading_a_source", [](posix_call_table& calls) { calls.read = eio_reading_b; }, 1,
                   "Read error in file %sB.TXT\n\n", image_left::front_part},
        host_fault{"short_reads", [](posix_call_table& calls) { calls.read = short_reads; }, 0, "", image_left::same},
        host_fault{"enospc_writing_the_image",
                   [](posix_call_table& calls) {
                     image_room = 2 * 16384;
                     calls.write = enospc_after_two_blocks;
                   },
                   1, "File write error\n", image_left::front_part},
        host_fault{"eio_listing_a_directory", [](posix_call_table& calls) { calls.readdir = eio_listing_docs; }, 1,
                   "Can't read directory %sDOCS/\n", image_left::none},
        host_fault{"enomem_listing_a_directory", [](posix_call_table& calls) { calls.fdopendir = enomem_listing; }, 1,
                   "Insufficient memory\n", image_left::none},
        // The owner's bits of the mode decide for the owner: the kernel is
        // asked only when they do not allow reading.
        host_fault{"eacces_checking_that_a_file_can_be_read",
                   [](posix_call_table& calls) { calls.faccessat = eacces_checking_b; }, 1, "Can't open %sB.TXT\n\n",
                   image_left::none, 0044},
        host_fault{"no_check_asked_where_the_owner_s_bits_allow_reading",
                   [](posix_call_table& calls) { calls.faccessat = eacces_checking_b; }, 0, "", image_left::same},
        host_fault{"a_copy_inside_the_kernel_that_stops_short_is_taken_back",
                   copies_stop_short, 0, "", image_left::same},
        host_fault{"eio_moving_back_after_a_copy_that_stops_short",
                   [](posix_call_table& calls) {
                     copies_stop_short(calls);
                     calls.lseek = eio_moving_back;
                   },
                   1, "File write error\n", image_left::front_part},
        host_fault{"eio_cutting_the_image_after_a_copy_that_stops_short",
                   [](posix_call_table& calls) {
                     copies_stop_short(calls);
                     calls.ftruncate = eio_cutting_the_image;
                   },
                   1, "File write error\n", image_left::front_part},
        // What the short splice left in the pipe must not reach the image
        // with the next file copied through the pipe.
        host_fault{"a_splice_into_the_image_that_stops_short",
                   [](posix_call_table& calls) {
                     image_splices = 0;
                     calls.splice = splice_into_the_image_stops_short;
                   },
                   0, "", image_left::same},
        host_fault{"eacces_examining_what_an_entry_leads_to",
                   [](posix_call_table& calls) { calls.fstatat = eacces_following_b; }, 1, "Can't open %sB.TXT\n\n",
                   image_left::none},
        // An empty file is checked in the writing pass, not opened: gone or
        // no longer a regular file by then, it cannot be opened.
        host_fault{"an_empty_file_gone_after_the_scan",
                   [](posix_call_table& calls) {
                     looks_at_f0 = 0;
                     calls.fstatat = enoent_for_f0_after_the_scan;
                   },
                   1, "Can't open %sMANY/F0\n\n", image_left::front_part},
        host_fault{"a_fifo_in_place_of_an_empty_file_after_the_scan",
                   [](posix_call_table& calls) {
                     looks_at_f0 = 0;
                     calls.fstatat = fifo_for_f0_after_the_scan;
                   },
                   1, "Can't open %sMANY/F0\n\n", image_left::front_part}),
    [](const testing::TestParamInfo<host_fault>& param_info) { return std::string(param_info.param.name); });

}  // namespace
