// Copying file data inside the kernel on a POSIX host.
#pragma once

#include <cstdint>

// Moves `count` bytes from the source descriptor's position to the image
// descriptor's, all or nothing, as file_services::copy_to_image promises:
// `count`, 0 with both files and positions as they were, or negative when
// the image could not be put back.
int32_t copy_inside_kernel(int source, int image, uint32_t count);
// Closes the pipe that copies keep from one to the next.
void forget_copy_pipe();
