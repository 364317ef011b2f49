// The tests' one kind of temporary directory: a fresh directory on the real
// file system, with the entries a test makes in it, removed with everything
// in it when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

class temp_tree {
 public:
  explicit temp_tree(const std::string& base = std::filesystem::temp_directory_path().string()) {
    std::string pattern = base + "/torvex-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + base);
    root_ = pattern;
  }
  ~temp_tree() {
    // Directories a test made unreadable or read-only must be opened up
    // again first, each before the walk enters it.
    std::error_code ignored;
    ::chmod(root_.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Each of these makes the directories above the entry as well.
  std::string make_dir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
    return path(relative);
  }
  std::string file(const std::string& relative, const std::string& contents) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream out(path(relative), std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path(relative));
    return path(relative);
  }

  void sparse(const std::string& relative, off_t size) const {
    int fd = ::open(path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot size " + relative);
    ::close(fd);
  }
  void link(const std::string& relative, const std::string& target) const {
    if (::symlink(target.c_str(), path(relative).c_str()) != 0)
      throw std::runtime_error("cannot link " + relative);
  }
  void fifo(const std::string& relative) const {
    if (::mkfifo(path(relative).c_str(), 0644) != 0) throw std::runtime_error("cannot make fifo " + relative);
  }
  // Sets the modification time, without following a link.
  void mtime(const std::string& relative, time_t when) const {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("cannot set time of " + relative);
  }
  void mode(const std::string& relative, mode_t mode) const { ::chmod(path(relative).c_str(), mode); }
  bool exists(const std::string& relative) const {
    struct stat st {};
    return ::lstat(path(relative).c_str(), &st) == 0;
  }

 private:
  std::string root_;
};
