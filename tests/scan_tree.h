// Helpers for the scan and host-service tests: real directory trees
// (temp_tree), the time zone held for a test, fatal messages caught
// outside a run, and a small reader of the records in an image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "support/run_capture.h"
#include "support/temp_tree.h"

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
