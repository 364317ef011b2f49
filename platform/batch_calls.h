// Opens and closes in batches, for the workers that check many files of one
// directory at a time. Each call to the kernel costs about as much again as
// the open or close it makes, so where the host has io_uring a batch goes to
// the kernel as one request of the thread's own ring; elsewhere, or where the
// ring is refused, the calls are made one at a time through the table.
#pragma once

void host_open_batch(int directory, const char* const* names, int count, int flags, int* fds);
void host_close_batch(const int* fds, int count);
// Releases the calling thread's ring, if it has one.
void forget_batch_ring();
