// Two ways to move file data from page cache to page cache, both cheaper
// than reading each block into the caller's buffer and writing it out again:
//   - copy_file_range, where the source and the image stand at the same
//     offset within a page;
//   - splice through the run's pipe, where they do not (a file that begins
//     on an odd sector of the image): copy_file_range then costs nearly half
//     as much again, while the pipe, whose write is one long request, costs
//     no more than the aligned copy.
// Neither works everywhere (copy_file_range only between regular files,
// and not across every pair of file systems); a pipe or a device as the
// image, like any read or write fault, gives a short count or an error.
// Then the bytes already moved are taken back, so that the caller's own read
// and write copy them, or meet the fault, exactly where they would have.
#include "platform/posix/kernel_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/calls.h"

namespace {

// Below this a copy costs as much as the read and write it replaces.
constexpr uint32_t least_worth_copying = 65536;
// The pipe is asked to hold a whole request; a host that allows less takes
// the request in several rounds.
constexpr int pipe_wanted = 1 << 20;

// Moves both positions back, and cuts the image to where it stood: a run
// that ends on the fault leaves it as long as it was written.
bool take_back(int source, uint64_t read, int image, uint64_t written) {
  if (posix_calls.lseek(source, -static_cast<off_t>(read), SEEK_CUR) < 0) return false;
  off_t at = posix_calls.lseek(image, -static_cast<off_t>(written), SEEK_CUR);
  if (at < 0) return false;
  while (posix_calls.ftruncate(image, at) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The result for the caller once `read` bytes have left the source and
// `written` reached the image.
int32_t result_of(int source, uint64_t read, int image, uint64_t written, uint32_t count) {
  if (read == count && written == count) return static_cast<int32_t>(count);
  if (read == 0 && written == 0) return 0;
  return take_back(source, read, image, written) ? 0 : -1;
}

int32_t copy_range(int source, int image, uint32_t count) {
  uint64_t moved = 0;
  while (moved < count) {
    ssize_t step = posix_calls.copy_file_range(source, nullptr, image, nullptr, count - moved, 0);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;  // the source ended, or the kernel will not copy here
    moved += static_cast<uint64_t>(step);
  }
  return result_of(source, moved, image, moved, count);
}

// Empties the pipe, which holds `count` bytes, into the image; what reached it.
uint64_t drain(int pipe_out, int image, uint64_t count) {
  uint64_t moved = 0;
  while (moved < count) {
    ssize_t step = posix_calls.splice(pipe_out, nullptr, image, nullptr, count - moved, 0);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    moved += static_cast<uint64_t>(step);
  }
  return moved;
}

// Each round fills the empty pipe with what it takes (not always its
// capacity: a part page takes a whole slot of the pipe) and empties it
// again, so that neither end ever waits on the other.
int32_t copy_through_pipe(int source, int image, uint32_t count, copy_pipe& pipe) {
  if (!pipe.ready()) return 0;
  uint64_t read = 0, written = 0;
  while (read < count) {
    ssize_t got = posix_calls.splice(source, nullptr, pipe.in(), nullptr,
                                     std::min<uint64_t>(count - read, pipe.capacity()), SPLICE_F_NONBLOCK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the source ended, or cannot be spliced from
    read += static_cast<uint64_t>(got);
    written += drain(pipe.out(), image, static_cast<uint64_t>(got));
    if (written != read) break;
  }
  if (read != count || written != count) pipe.give_up();  // it may hold what did not reach the image
  return result_of(source, read, image, written, count);
}

}  // namespace

bool copy_pipe::ready() {
  if (ends_[0] >= 0) return true;
  if (posix_calls.pipe2(ends_, O_CLOEXEC) != 0) {
    ends_[0] = ends_[1] = -1;
    return false;
  }
  int size = posix_calls.fcntl(ends_[1], F_SETPIPE_SZ, pipe_wanted);
  if (size < 0) size = posix_calls.fcntl(ends_[1], F_GETPIPE_SZ, 0);
  if (size <= 0) {
    give_up();
    return false;
  }
  capacity_ = static_cast<uint32_t>(size);
  return true;
}

void copy_pipe::give_up() {
  for (int& end : ends_) {
    if (end >= 0) posix_calls.close(end);
    end = -1;
  }
  capacity_ = 0;
}

int32_t copy_inside_kernel(int source, int image, uint32_t count, copy_pipe& pipe) {
  if (count < least_worth_copying) return 0;
  // Only a regular file can take bytes back; splice would write into a pipe or a device for good.
  struct stat st {};
  if (posix_calls.fstat(image, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  off_t from = posix_calls.lseek(source, 0, SEEK_CUR);
  off_t to = posix_calls.lseek(image, 0, SEEK_CUR);
  if (from < 0 || to < 0) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  bool same_in_page = page <= 0 || (to - from) % page == 0;
  return same_in_page ? copy_range(source, image, count) : copy_through_pipe(source, image, count, pipe);
}
