// Copying file data inside the kernel on a POSIX host.
#pragma once

#include <cstdint>

// The pipe that the copies of one run move data through where the source
// and the image do not line up: made at the first such copy and kept empty
// between copies. A copy that stops short may leave bytes in it, so it
// gives the pipe up, and the next copy makes a new one.
class copy_pipe {
 public:
  copy_pipe() = default;
  copy_pipe(const copy_pipe&) = delete;
  copy_pipe& operator=(const copy_pipe&) = delete;
  ~copy_pipe() { give_up(); }

  // Whether there is a pipe to copy through, made now if there was none.
  bool ready();
  int out() const { return ends_[0]; }
  int in() const { return ends_[1]; }
  uint32_t capacity() const { return capacity_; }
  // Closes the pipe, and whatever is left in it goes with it.
  void give_up();

 private:
  int ends_[2] = {-1, -1};
  uint32_t capacity_ = 0;
};

// Moves `count` bytes from the source descriptor's position to the image
// descriptor's, all or nothing, as file_services::copy_to_image promises:
// `count`, 0 with both files and positions as they were, or negative when
// the image could not be put back.
int32_t copy_inside_kernel(int source, int image, uint32_t count, copy_pipe& pipe);
