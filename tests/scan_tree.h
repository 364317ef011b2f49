// Helpers for the scan and host-service tests: real directory trees under a
// temporary directory, the time zone held for a test, fatal messages caught
// outside a run, and a small reader of the records in an image.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "run/console.h"
#include "run/fatal.h"
#include "support/run_capture.h"

// A directory tree made for one test and removed with it.
class temp_tree {
 public:
  explicit temp_tree(const std::string& base = std::filesystem::temp_directory_path().string()) {
    std::string pattern = base + "/torvex-scan-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + base);
    root_ = pattern;
  }
  ~temp_tree() {
    // Directories a test made unreadable must be opened up again first.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, ignored);
  }
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  void dir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
  }
  void file(const std::string& relative, const std::string& contents) const {
    std::ofstream out(path(relative), std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path(relative));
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

// Holds TZ at the given zone for the life of the object.
class time_zone {
 public:
  explicit time_zone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~time_zone() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  time_zone(const time_zone&) = delete;
  time_zone& operator=(const time_zone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Seconds since 1970 for a UTC calendar time.
inline time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return ::timegm(&t);
}

// Runs code that may end in fatal outside a whole run; returns what fatal
// printed on the error stream, or "" when it did not end that way.
inline std::string fatal_message(const std::function<void()>& code) {
  console_capture console;
  bool ended = false;
  try {
    code();
  } catch (const fatal_exit&) {
    ended = true;
  }
  return ended ? console.err() : std::string();
}

// The directory records of an image, read straight from its bytes.
namespace image_bytes {

inline uint32_t le32(const std::string& image, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(image.at(at))) |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 1))) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 2))) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 3))) << 24;
}
inline uint32_t be32(const std::string& image, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 3))) |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 2))) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at + 1))) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(image.at(at))) << 24;
}

struct record {
  uint8_t length = 0;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t date[7] = {};
  uint8_t flags = 0;
  std::string id;  // "\0" for '.', "\1" for '..'
};

inline record record_at(const std::string& image, std::size_t at) {
  record r;
  r.length = static_cast<uint8_t>(image.at(at));
  r.extent = le32(image, at + 2);
  r.size = le32(image, at + 10);
  for (int i = 0; i < 7; ++i) r.date[i] = static_cast<uint8_t>(image.at(at + 18 + static_cast<std::size_t>(i)));
  r.flags = static_cast<uint8_t>(image.at(at + 25));
  r.id = image.substr(at + 33, static_cast<uint8_t>(image.at(at + 32)));
  return r;
}

// Every record of the extent, in order; a zero length byte ends a sector.
inline std::vector<record> directory(const std::string& image, uint32_t extent, uint32_t size) {
  std::vector<record> records;
  std::size_t at = std::size_t{extent} * 2048;
  std::size_t end = at + size;
  while (at < end) {
    if (image.at(at) == 0) {
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    records.push_back(record_at(image, at));
    at += records.back().length;
  }
  return records;
}

inline record root_record(const std::string& image) { return record_at(image, 16 * 2048 + 156); }

}  // namespace image_bytes
