// libFuzzer target: the input bytes are an image, read through the in-memory
// file services as torvex-check reads a file, checked, and compared with a
// small source tree. However hostile the image, the check must end with its
// findings within their bound, every entry named, nothing left open and all
// memory of the source tree released.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "check/findings.h"
#include "check/image_source.h"
#include "check/source_compare.h"
#include "check/volume_check.h"
#include "platform/file_services.h"
#include "platform/memory/memory_services.h"
#include "support/example_tree.h"
#include "tree/tree_node.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "check_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

std::FILE* null_stream() {
  static std::FILE* stream = std::fopen("/dev/null", "w");
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  memory_file_services services;
  add_example_tree(services);  // the tree of the example image the seeds begin from
  services.add_directory("disc");
  services.add_file("disc/CD.ISO", std::string(reinterpret_cast<const char*>(data), size));
  console_err = null_stream();
  use_file_services(&services);
  {
    file_image_source image("disc/CD.ISO");
    check_image(image, [](const image_entry&, const std::vector<image_entry>& records) {
      for (const image_entry& entry : records)
        if (entry.path.empty()) fail("an entry without a path");
    });
    source_comparison compared;
    image_check check = check_with_source(image, "src", "disc/CD.ISO", compared);
    if (check.readable) {
      if (check.problems.size() > findings::most_problems + 1) fail("problems beyond their bound");
      if (!compared.readable) fail("the source could not be read");
      if (compared.problems.size() > findings::most_problems + 1) fail("comparison problems beyond their bound");
    }
  }
  use_file_services(nullptr);
  console_err = stderr;
  if (services.open_handles() != 0) fail("a handle was left open");
  if (root.next_alloc != nullptr) fail("memory of the source tree kept");
  return 0;
}
