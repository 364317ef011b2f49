// The progress display of the built tool on a terminal, where the POSIX host
// writes the figures from a thread of its own: what reaches the terminal is,
// byte for byte, what the same run writes to a file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/console.h"
#include "support/process_run.h"
#include "support/temp_tree.h"

namespace {

struct terminal_run {
  int status = -1;
  std::string terminal;  // what the terminal received
};

// Runs the tool in `directory` with the stream `on_terminal` (1 or 2) on a
// terminal in raw mode, which adds nothing to what is written, and the other
// one on /dev/null. The terminal is read a little at a time, as a slow one
// takes it, so that the run goes on while a write is still going out.
terminal_run run_on_terminal(const std::vector<std::string>& arguments, int on_terminal,
                             const std::string& directory) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no terminal");
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("no terminal");
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);

  std::vector<std::string> words = {TORVEX_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (::chdir(directory.c_str()) != 0 || null_fd < 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(slave, on_terminal);
    ::dup2(null_fd, 3 - on_terminal);
    ::close(master);
    ::close(slave);
    ::close(null_fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  terminal_run result;
  char chunk[512];
  ssize_t got;
  while ((got = ::read(master, chunk, sizeof chunk)) > 0) {  // EIO once the child has closed it
    result.terminal.append(chunk, static_cast<std::size_t>(got));
    ::usleep(200);
  }
  ::close(master);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

struct terminal_case {
  const char* name;
  std::vector<std::string> arguments;
  int on_terminal;  // the stream that carries the figures
};

class posix_console : public ::testing::TestWithParam<terminal_case> {};

// A file of 32 MiB of holes: some two thousand figures, over a run long
// enough for the console's thread to write them in several pieces.
TEST_P(posix_console, a_terminal_receives_what_a_file_receives) {
  const terminal_case& c = GetParam();
  temp_tree dir;
  dir.file("src/A.TXT", "hello\n");
  dir.make_dir("src/SUB");
  dir.sparse("src/SUB/HOLES.BIN", off_t{32} << 20);

  terminal_run on_terminal = run_on_terminal(c.arguments, c.on_terminal, dir.root());
  process_result on_files = run_binary(c.arguments, dir.root());
  ASSERT_EQ(on_files.status, 0) << on_files.err;
  EXPECT_EQ(on_terminal.status, 0);
  const std::string& expected = c.on_terminal == 1 ? on_files.out : on_files.err;
  EXPECT_GT(expected.size(), 2000u * 15u);  // every figure, then the clearing line and the success line
  EXPECT_EQ(on_terminal.terminal, expected);
}

INSTANTIATE_TEST_SUITE_P(
    posix_terminal, posix_console,
    ::testing::Values(terminal_case{"figures_on_standard_output", {"-p", "src", "CD", "out.iso"}, 1},
                      terminal_case{"figures_on_the_error_stream_beside_the_image", {"-p", "src", "CD", "-"}, 2}),
    [](const ::testing::TestParamInfo<terminal_case>& param_info) { return std::string(param_info.param.name); });

// The figures reach the terminal while the run goes on, not once it ends:
// the image goes into a FIFO that is not read until the first figure has
// come, so the run waits there, a few figures written, for as long as the
// terminal has not received them.
TEST(posix_console_pace, figures_reach_the_terminal_while_the_run_waits) {
  temp_tree dir;
  dir.make_dir("src");
  dir.sparse("src/HOLES.BIN", off_t{8} << 20);
  ASSERT_EQ(::mkfifo(dir.path("out.iso").c_str(), 0644), 0);
  int image = ::open(dir.path("out.iso").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(image, 0);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  std::vector<std::string> words = {TORVEX_BINARY, "-p", "src", "CD", "out.iso"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (::chdir(dir.root().c_str()) != 0 || null_fd < 0) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(slave, 1);
    ::dup2(null_fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  std::string terminal;
  char chunk[4096];
  // The summary's lines come first, each with its line break; the figures
  // follow them.
  const std::string summary_end = "total bytes\n";
  auto a_figure_came = [&] {
    std::size_t end = terminal.find(summary_end);
    return end != std::string::npos &&
           terminal.find_first_of("0123456789", end + summary_end.size()) != std::string::npos;
  };
  pollfd first{master, POLLIN, 0};
  for (int waited = 0; !a_figure_came() && waited < 50 && ::poll(&first, 1, 100) >= 0; ++waited) {
    ssize_t got = (first.revents & POLLIN) != 0 ? ::read(master, chunk, sizeof chunk) : 0;
    if (got > 0) terminal.append(chunk, static_cast<std::size_t>(got));
  }
  const bool came_while_waiting = a_figure_came();
  // Now the image is taken, and the run ends.
  for (bool terminal_open = true, image_open = true; terminal_open || image_open;) {
    pollfd both[2] = {{terminal_open ? master : -1, POLLIN, 0}, {image_open ? image : -1, POLLIN, 0}};
    if (::poll(both, 2, 1000) <= 0) break;
    if (both[0].revents != 0) {
      ssize_t got = ::read(master, chunk, sizeof chunk);  // EIO once the run has closed it
      if (got > 0) terminal.append(chunk, static_cast<std::size_t>(got));
      terminal_open = got > 0;
    }
    if (both[1].revents != 0) image_open = ::read(image, chunk, sizeof chunk) != 0;
  }
  ::close(image);
  ::close(master);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0) {
  }
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  EXPECT_TRUE(came_while_waiting) << "no figure while the run waited for its image to be taken";
  EXPECT_NE(terminal.find("CD-ROM image made successfully"), std::string::npos) << terminal;
}

// One console over two runs, as in a process that runs the tool twice:
// what the second run hands over goes out as the first run's did, while it
// goes on and when it settles.
TEST(posix_console_runs, a_console_settled_once_writes_the_next_run_s_figures) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  std::FILE* stream = ::fdopen(slave, "w");
  ASSERT_NE(stream, nullptr);
  // What reaches the terminal within two seconds, up to `size` bytes.
  auto received = [&](std::size_t size) {
    std::string text;
    char chunk[256];
    for (int waited = 0; text.size() < size && waited < 200; ++waited) {
      ssize_t got = ::read(master, chunk, std::min(sizeof chunk, size - text.size()));
      if (got > 0)
        text.append(chunk, static_cast<std::size_t>(got));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  };
  ::posix_console console;
  for (const char* run : {"first", "second"}) {
    const std::string going_on = std::string(run) + " going on;", settled = std::string(run) + " settled;";
    ASSERT_TRUE(console.show(stream, going_on.data(), going_on.size())) << run;
    EXPECT_EQ(received(going_on.size()), going_on) << run;
    ASSERT_TRUE(console.show(stream, settled.data(), settled.size())) << run;
    console.settle();
    EXPECT_EQ(received(settled.size()), settled) << run;
  }
  std::fclose(stream);
  ::close(master);
}

}  // namespace
