// The real binary on a host with tight limits and on trees that change or
// hold what no run may take: too little address space or too few
// descriptors or processors make a run slower, never different; a source
// file swapped for a FIFO, a link whose target cannot be examined, a file
// that may not be read and an image that is another name of a source file
// each end the run with a message, at once, and the last three before the
// image is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/image_bytes.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// A sanitizer's runtime reserves address space of its own, far beyond any
// tight limit, and ThreadSanitizer keeps a thread of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_is_the_sanitizers = true;
#else
constexpr bool address_space_is_the_sanitizers = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool threads_include_the_sanitizers = true;
#else
constexpr bool threads_include_the_sanitizers = false;
#endif

// Runs the binary under a shell line that ends in exec, such as
// "ulimit -n 10; exec" or "exec taskset -c 0".
process_result run_under(const std::string& prefix, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"-c", prefix + " \"$0\" \"$@\"", TORVEX_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_process("/bin/sh", words);
}

// src { A.TXT, D0 ... D599 { F, SUB { G } } }: enough directories for every
// worker to be reading some ahead while the run reads its own.
std::string make_tree(const temp_tree& dir) {
  dir.file("src/A.TXT", std::string(40000, 'a'));
  for (int d = 0; d < 600; ++d) {
    std::string directory = "src/D" + std::to_string(d) + "/";
    dir.file(directory + "F", directory);
    dir.file(directory + "SUB/G", "g");
  }
  return dir.path("src");
}

TEST(host_limit, a_tight_limit_makes_the_run_slower_never_different) {
  temp_tree dir(many_entries_base());
  const std::string source = make_tree(dir);
  const std::string free_image = dir.path("FREE.ISO");
  process_result free = run_binary({"-q", source, "LABEL", free_image});
  ASSERT_EQ(free.status, 0) << free.err;
  const std::string expected = read_file_bytes(free_image);

  const char* prefixes[] = {
      "ulimit -v 60000; exec",                   // no room for many threads' stacks
      "ulimit -s 65536; ulimit -v 300000; exec",  // each thread would take the stack limit
      "ulimit -n 10; exec",                      // hardly any descriptor beside the run's own
      "ulimit -n 11; exec",
      "exec taskset -c 0",  // one processor
  };
  for (const char* prefix : prefixes) {
    SCOPED_TRACE(prefix);
    if (address_space_is_the_sanitizers && std::string(prefix).find("ulimit -v") != std::string::npos) continue;
    const std::string image = dir.path("LIMITED.ISO");
    process_result result = run_under(prefix, {"-q", source, "LABEL", image});
    if (result.status == 127 && result.err.find("taskset") != std::string::npos) continue;  // no taskset here
    EXPECT_EQ(result.signal_number, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(image) && read_file_bytes(image) == expected) << "not the image made without the limit";
    ::unlink(image.c_str());
  }
}

// The least address space in which the binary makes the image of a tiny
// tree: there a larger tree cannot be had in memory at all.
TEST(host_limit, memory_that_cannot_be_had_at_all_ends_as_insufficient_memory) {
  if (address_space_is_the_sanitizers) GTEST_SKIP() << "the sanitizer's runtime needs more address space";
  temp_tree dir;
  dir.file("tiny/A.TXT", "a");
  const std::string image = dir.path("IMG.ISO");
  int least = 0;
  for (int kib = 4000; kib <= 40000 && least == 0; kib += 250) {
    process_result tiny = run_under("ulimit -v " + std::to_string(kib) + "; exec", {"-q", dir.path("tiny"), "LABEL", image});
    if (tiny.status == 0) least = kib;
  }
  ASSERT_NE(least, 0) << "the binary never started";
  temp_tree big(many_entries_base());
  for (int i = 0; i < 40000; ++i) big.file("src/F" + std::to_string(i), "");
  process_result result = run_under("ulimit -v " + std::to_string(least) + "; exec", {"-q", big.path("src"), "LABEL", image});
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Insufficient memory\n");
}

// The binary writing its image into a FIFO that the test does not read
// until told: once the pipe is full, the run has ended its scan and waits in
// its writing pass, early in the first directory.
class stalled_run {
 public:
  stalled_run(const std::string& prefix, const std::vector<std::string>& arguments, const std::string& fifo) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::vector<std::string> words = {"-c", prefix + " \"$0\" \"$@\"", TORVEX_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    run_ = start_process("/bin/sh", words);
    const int capacity = ::fcntl(reader_, F_GETPIPE_SZ);
    for (int queued = 0; queued < capacity && running(); ::ioctl(reader_, FIONREAD, &queued))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~stalled_run() {
    if (run_.pid > 0) {
      ::kill(run_.pid, SIGKILL);
      finish_process(run_);
    }
    ::close(reader_);
  }
  stalled_run(const stalled_run&) = delete;
  stalled_run& operator=(const stalled_run&) = delete;

  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(run_.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  int threads() const {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(run_.pid) + "/task")) {
      (void)task;
      ++count;
    }
    return count;
  }
  // Reads the image to its end and waits for the run. A run that stops
  // giving data for half a minute hangs, and is ended.
  process_result finish() {
    char chunk[65536];
    for (int idle = 0; idle < 30;) {
      pollfd ready{reader_, POLLIN, 0};
      if (::poll(&ready, 1, 1000) == 0) {
        ++idle;
        continue;
      }
      idle = 0;
      if (::read(reader_, chunk, sizeof chunk) == 0) return finish_process(run_);  // the run closed its image
    }
    ::kill(run_.pid, SIGKILL);
    return finish_process(run_);
  }

 private:
  int reader_ = -1;
  running_process run_;
};

// The processors this process may use.
std::vector<int> usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> processors;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  return processors;
}

// src { A.BIN (1 MiB), F0000 ... F0999, Z { B.TXT } }: B.TXT lies far
// enough down the writing order that nothing opens it before the run copies
// A.BIN.
std::string make_long_order(const temp_tree& dir) {
  dir.file("src/A.BIN", std::string(1 << 20, 'a'));
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "src/F%04d", i);
    dir.file(name, "");
  }
  dir.file("src/Z/B.TXT", "b");
  return dir.path("src");
}

bool have_taskset() { return run_process("/bin/sh", {"-c", "command -v taskset >/dev/null"}).status == 0; }

TEST(host_limit, the_workers_follow_the_processors_the_process_may_use) {
  std::vector<int> processors = usable_processors();
  if (!have_taskset()) GTEST_SKIP() << "no taskset";
  if (threads_include_the_sanitizers) GTEST_SKIP() << "the sanitizer keeps a thread of its own";
  temp_tree dir;
  const std::string source = make_long_order(dir);
  struct row {
    std::string cpus;
    // The run's own, and one worker fewer than the processors.
    int threads;
  };
  std::vector<row> rows;
  std::string cpus;
  for (std::size_t n = 1; n <= 3 && n <= processors.size(); ++n) {
    cpus += (n > 1 ? "," : "") + std::to_string(processors[n - 1]);
    rows.push_back({cpus, static_cast<int>(n)});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.cpus);
    const std::string image = dir.path("IMG.ISO");
    stalled_run run("exec taskset -c " + r.cpus, {"-q", source, "LABEL", image}, image);
    ASSERT_TRUE(run.running());
    EXPECT_EQ(run.threads(), r.threads);
    EXPECT_EQ(run.finish().status, 0);
    ::unlink(image.c_str());
  }
}

TEST(host_limit, a_source_file_swapped_for_a_fifo_after_the_scan_cannot_be_opened) {
  const char* prefixes[] = {"exec", "exec taskset -c 0"};  // with workers, and the run alone
  for (const char* prefix : prefixes) {
    SCOPED_TRACE(prefix);
    if (std::string(prefix) != "exec" && !have_taskset()) continue;
    temp_tree dir;
    const std::string source = make_long_order(dir);
    const std::string image = dir.path("IMG.ISO");
    stalled_run run(prefix, {"-q", source, "LABEL", image}, image);
    ASSERT_TRUE(run.running());
    const std::string swapped = source + "/Z/B.TXT";
    ASSERT_EQ(::mkfifo(dir.path("PIPE").c_str(), 0644), 0);
    ASSERT_EQ(::rename(dir.path("PIPE").c_str(), swapped.c_str()), 0);
    process_result result = run.finish();
    EXPECT_EQ(result.signal_number, 0) << "the run hung";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Can't open " + swapped + "\n\n");
  }
}

struct refusal {
  const char* what;
  // Builds what the row needs under dir; src, LOCKED and the image exist.
  std::function<void(const temp_tree&)> make;
  const char* image;  // relative to dir
  const char* err;    // %s stands for the source path with its separator, %i for the image
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.what; }

class host_refusal : public testing::TestWithParam<refusal> {};

TEST_P(host_refusal, ends_the_run_before_the_image_is_touched) {
  const refusal& r = GetParam();
  temp_tree dir;
  dir.file("src/A.TXT", "a");
  dir.file("LOCKED/T.TXT", "t");
  dir.make_dir("LOCKED/SUB");
  const std::string image = dir.path(r.image);
  if (!fs::exists(image)) dir.file(r.image, "the previous image");
  r.make(dir);
  // Everything but what a row locks is open to the user who runs the binary.
  for (const std::string& open : {dir.root(), dir.path("src")}) fs::permissions(open, fs::perms::all);
  fs::permissions(image, fs::perms::all);
  const std::string before = read_file_bytes(image);
  refuse_to_user(dir.path("LOCKED"), fs::perms::owner_all);

  process_result result;
  if (!run_as_a_plain_user(TORVEX_BINARY, {"-q", dir.path("src"), "LABEL", image}, result))
    GTEST_SKIP() << "cannot run as nobody";
  fs::permissions(dir.path("LOCKED"), fs::perms::owner_all);

  std::string expected = r.err;
  for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, dir.path("src/"));
  for (std::size_t at; (at = expected.find("%i")) != std::string::npos;) expected.replace(at, 2, image);
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(read_file_bytes(image), before) << "the image was touched";
}

INSTANTIATE_TEST_SUITE_P(
    rows, host_refusal,
    testing::Values(
        refusal{"link_to_a_file_in_a_locked_directory",
                [](const temp_tree& d) { fs::create_symlink("../LOCKED/T.TXT", d.path("src/LINK.TXT")); }, "IMG.ISO",
                "Can't open %sLINK.TXT\n\n"},
        refusal{"link_to_a_directory_in_a_locked_directory",
                [](const temp_tree& d) { fs::create_symlink("../LOCKED/SUB", d.path("src/LDIR")); }, "IMG.ISO",
                "Can't open %sLDIR\n\n"},
        refusal{"file_of_another_owner_that_may_not_be_read",
                [](const temp_tree& d) {
                  d.file("src/B.TXT", "secret");
                  refuse_to_user(d.path("src/B.TXT"), fs::perms::owner_read | fs::perms::owner_write);
                },
                "IMG.ISO", "Can't open %sB.TXT\n\n"},
        refusal{"image_that_is_another_name_of_a_source_file",
                [](const temp_tree& d) {
                  d.file("src/DOCS/DATA.TXT", "the source file's data");
                  fs::remove(d.path("IMG.ISO"));
                  fs::create_hard_link(d.path("src/DOCS/DATA.TXT"), d.path("IMG.ISO"));
                },
                "IMG.ISO", "Image file %i is the same file as source file %sDOCS/DATA.TXT\n"}),
    [](const testing::TestParamInfo<refusal>& param_info) { return std::string(param_info.param.what); });

}  // namespace
