// Runs the built tool as a child process, for the tests that need the
// host's own file services, devices and argument vectors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct process_result {
  int status = -1;        // the exit status; -1 when the child did not exit normally
  int signal_number = 0;  // the signal that ended the child, 0 when it exited
  std::string out;
  std::string err;
};

inline std::string read_descriptor(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// A child started by start_process and not yet waited for.
struct running_process {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// Starts the program with these arguments (argv[0] is the program itself),
// both streams going to files that finish_process reads. A working
// directory, when given, is the child's own; a child that cannot enter it
// exits with 127.
inline running_process start_process(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::filesystem::path& working_directory = {}) {
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  if (out_file == nullptr || err_file == nullptr) throw std::runtime_error("no temporary file");
  running_process started;
  started.out_fd = ::dup(::fileno(out_file));
  started.err_fd = ::dup(::fileno(err_file));
  std::fclose(out_file);
  std::fclose(err_file);

  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  started.pid = ::fork();
  if (started.pid < 0) throw std::runtime_error("fork failed");
  if (started.pid == 0) {
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) ::_exit(127);
    ::dup2(started.out_fd, 1);
    ::dup2(started.err_fd, 2);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return started;
}

// Waits for the child and gives what it printed and how it ended.
inline process_result finish_process(running_process& started) {
  int wait_status = 0;
  while (::waitpid(started.pid, &wait_status, 0) < 0) {
  }
  process_result result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal_number = WTERMSIG(wait_status);
  result.out = read_descriptor(started.out_fd);
  result.err = read_descriptor(started.err_fd);
  started = running_process{};
  return result;
}

// Runs the program and waits for it, capturing both streams.
inline process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& working_directory = {}) {
  running_process started = start_process(program, arguments, working_directory);
  return finish_process(started);
}

#ifdef TORVEX_BINARY
inline process_result run_binary(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& working_directory = {}) {
  return run_process(TORVEX_BINARY, arguments, working_directory);
}
#endif

// Runs the program as nobody when the tests run as root, who may read
// everything; false when that cannot be done here. The working directory,
// when given, is entered before the user changes.
inline bool run_as_a_plain_user(const std::string& program, const std::vector<std::string>& arguments,
                                process_result& result, const std::filesystem::path& working_directory = {}) {
  if (::geteuid() != 0) {
    result = run_process(program, arguments, working_directory);
    return true;
  }
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) return false;
  std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  as_nobody.insert(as_nobody.end(), arguments.begin(), arguments.end());
  result = run_process(setpriv, as_nobody, working_directory);
  return result.err.find("setpriv") == std::string::npos;
}

// Takes away what the user running a program may do with path: as root,
// the program runs as nobody, and root's own mode takes it from the others.
inline void refuse_to_user(const std::string& path, std::filesystem::perms for_root) {
  std::filesystem::permissions(path, ::geteuid() == 0 ? for_root : std::filesystem::perms::none);
}

// How many descriptors this process holds open, or -1 when the host does
// not list them.
inline int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the one reading the list
}

// The file that a descriptor stands for, or "" when it stands for none:
// in the process's table, or in the calling thread's, which a worker may
// have of its own.
enum class descriptor_table { process, this_thread };
inline std::string file_of_descriptor(int fd, descriptor_table table) {
  char link[64];
  std::snprintf(link, sizeof link, table == descriptor_table::process ? "/proc/self/fd/%d" : "/proc/thread-self/fd/%d", fd);
  char target[4096];
  ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// Where a tree of very many entries is made and removed quickly: memory
// when the host offers it, for some disk file systems take seconds to remove
// tens of thousands of directories.
inline std::filesystem::path many_entries_base() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}
