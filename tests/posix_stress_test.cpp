// Whole runs through the POSIX services with their workers, again and again,
// each compared with the run that has no workers. A race that leaves no
// trace a race detector follows (a descriptor number closed by one thread
// while another still reads it, or closed twice and by then another file's)
// shows here as an image, a trace or a message that differs, or a
// descriptor left open. The stress stage of scripts/test runs this under
// several processor counts; elsewhere it is skipped.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>

#include "platform/file_services.h"
#include "platform/posix/calls.h"
#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"

namespace {

// Directories two levels deep, each holding empty files, small files and
// files long enough to be copied inside the kernel, beginning on odd and
// even sectors: every kind of work the workers do ahead.
std::string make_tree(const temp_tree& dir) {
  const std::size_t sizes[] = {0, 0, 1, 0, 700, 5000, 0, 70000, 0, 16384, 0, 0, 150001, 2048, 0};
  for (int d = 0; d < 24; ++d) {
    std::string directory = "src/D" + std::to_string(d) + (d % 3 == 0 ? "/SUB" : "");
    dir.make_dir(directory);
    for (int f = 0; f < 40; ++f) {
      std::size_t size = sizes[static_cast<std::size_t>(d + f) % std::size(sizes)];
      dir.file(directory + "/F" + std::to_string(f) + (f % 2 == 0 ? ".DAT" : ""), patterned_bytes(size, static_cast<unsigned>(d * 40 + f)));
    }
  }
  return dir.path("src");
}

int one_processor(pid_t, size_t size, cpu_set_t* set) {
  CPU_ZERO_S(size, set);
  CPU_SET_S(0, size, set);
  return 0;
}

struct made {
  run_result result;
  std::string image;
};

made run_once(const std::string& source, const std::string& image) {
  made m{run_tool({"-v", source, "STRESS", image}, nullptr), {}};
  m.image = read_file_bytes(image);
  return m;
}

TEST(posix_stress, every_run_with_workers_makes_what_the_run_without_them_makes) {
  const char* rounds_text = std::getenv("TORVEX_STRESS_ROUNDS");
  if (rounds_text == nullptr) GTEST_SKIP() << "run by the stress stage, which sets TORVEX_STRESS_ROUNDS";
  const int rounds = std::atoi(rounds_text);
  temp_tree dir;
  const std::string source = make_tree(dir);
  const std::string image = dir.path("IMG.ISO");
  host_file_services().end_run();  // no worker of an earlier test reads the table as it changes
  posix_calls.sched_getaffinity = one_processor;
  const made alone = run_once(source, image);
  posix_calls = host_posix_calls();
  ASSERT_EQ(alone.result.status, 0) << alone.result.err;
  ASSERT_TRUE(check_image_bytes(alone.image).ok());

  const int before = open_descriptors();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const made with_workers = run_once(source, image);
    ASSERT_EQ(with_workers.result.status, 0) << with_workers.result.err;
    ASSERT_EQ(with_workers.result.out, alone.result.out);
    ASSERT_EQ(with_workers.result.err, alone.result.err);
    ASSERT_TRUE(with_workers.image == alone.image) << "the images differ";
    ASSERT_EQ(open_descriptors(), before) << "a file or directory left open";
  }
}

}  // namespace
