// Failures that reach the driver from outside the fatal path.
#include <gtest/gtest.h>

#include <new>

#include "image/stream.h"
#include "platform/file_services.h"
#include "support/run_capture.h"
#include "tree/tree_node.h"

namespace {

// Services whose directory search cannot get memory for its own records.
class out_of_memory_services final : public file_services {
 public:
  // The throw comes out of the services call itself, so the exception reaches the driver from a
  // place that is none of its own allocations.
  int find_first(const char*, uint8_t, search_record&) override { throw std::bad_alloc(); }
  int find_next(search_record&) override { return dos_no_more_files; }
  dos_handle open_read(const char*) override { return -1; }
  int32_t read_handle(dos_handle, uint8_t*, uint16_t) override { return -1; }
  // Counted before the refusal, so even a failed attempt to create the image shows in the test.
  dos_handle create_file(const char*) override {
    ++creates;
    return -1;
  }
  int32_t write_handle(dos_handle, const uint8_t*, uint16_t) override { return -1; }
  int close_handle(dos_handle) override { return 0; }
  int creates = 0;
};

TEST(DriverErrors, HostServicesOutOfMemoryEndTheRunAsInsufficientMemory) {
  out_of_memory_services services;
  run_result result = run_tool({"SRC", "LABEL", "IMG.ISO"}, &services);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Insufficient memory\n");
  EXPECT_EQ(result.out, "");
  // Zero attempts means the run ended before it asked for an image; the two null pointers checked
  // next show that no buffer or tree memory is still held.
  EXPECT_EQ(services.creates, 0);
  EXPECT_EQ(out_buffer, nullptr);
  EXPECT_EQ(root.next_alloc, nullptr);
}

}  // namespace
