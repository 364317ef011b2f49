#include "platform/posix/listings_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// In listing order, as the entries are.
std::vector<std::string> subdirectories_of(const std::vector<host_entry>& entries) {
  std::vector<std::string> names;
  for (const host_entry& entry : entries)
    if (entry.attribute == attr_directory) names.push_back(entry.name);
  return names;
}

}  // namespace

bool listings_ahead::scan_order::operator()(const std::string& a, const std::string& b) const {
  auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

read_directory listings_ahead::listing_of(const std::string& directory) {
  read_directory result;
  std::shared_ptr<slot> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto ahead = ahead_.find(directory);
    if (ahead != ahead_.end()) {
      s = std::move(ahead->second);
      ahead_.erase(ahead);
      waiting_.erase(directory);
    }
  }
  if (!s) {
    read_into(directory, reader_, result);
    read_ahead(directory, subdirectories_of(result.entries));
    return result;
  }
  while (s->being_made() && read_next()) {
  }
  bool made = false;
  s->take([&](read_directory& r) { read_into(directory, reader_, r); }, &made);
  result = std::move(s->value);
  if (made) read_ahead(directory, subdirectories_of(result.entries));
  // A failure met ahead is met again: the run's own attempt tells it.
  if (!made && (result.error != dos_ok || result.faulty)) {
    result = read_directory{};
    read_into(directory, reader_, result);
  }
  return result;
}

void listings_ahead::read_ahead(const std::string& parent, const std::vector<std::string>& subdirectories) {
  if (!workers_.available()) return;
  try {
    queue(parent, subdirectories);
  } catch (const std::bad_alloc&) {
    // A hint lost: the run reads those directories itself.
  }
}

void listings_ahead::queue(const std::string& parent, const std::vector<std::string>& subdirectories) {
  for (const std::string& name : subdirectories) {
    std::string directory = parent + name + "/";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ahead_.size() >= most_ahead) return;
      if (!ahead_.emplace(directory, std::make_shared<slot>()).second) continue;
      waiting_.insert(std::move(directory));
    }
    workers_.send([this] { read_next(); });
  }
}

// Each job reads the directory that the scan will enter first of those
// waiting, whichever job that is; false when none was waiting.
bool listings_ahead::read_next() {
  std::string directory;
  std::shared_ptr<slot> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) return false;
    directory = std::move(waiting_.extract(waiting_.begin()).value());
    auto found = ahead_.find(directory);
    if (found == ahead_.end()) return true;
    s = found->second;
  }
  read_one(*s, directory);
  return true;
}

void listings_ahead::read_one(slot& s, const std::string& directory) {
  if (!s.begin()) return;  // the run got there first
  std::vector<std::string> subdirectories;
  try {
    read_into(directory, reader_, s.value);
    subdirectories = subdirectories_of(s.value.entries);
  } catch (...) {
    // Out of memory, say: the run reads the directory again itself.
    s.value = read_directory{};
    s.value.error = dos_access_denied;
  }
  if (!s.finish()) return;  // given up: nothing below it is wanted either
  read_ahead(directory, subdirectories);
}
