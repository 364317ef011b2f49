// Directories read ahead by the workers. The scan enters the subdirectories
// of what it reads, first to last and each to the bottom; so each directory
// read, by the run or ahead, has its subdirectories read ahead in turn, and
// the workers take first the one that the scan will enter first: they go
// down the tree in the order the scan will, some way ahead of it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/listing.h"
#include "platform/posix/slot.h"
#include "platform/posix/workers.h"

class listings_ahead {
 public:
  listings_ahead(worker_pool& workers, const reader& reader) : workers_(workers), reader_(reader) {}
  listings_ahead(const listings_ahead&) = delete;
  listings_ahead& operator=(const listings_ahead&) = delete;

  // The directory as the run's own reading gives it: read ahead if a worker
  // got there first and met no fault, read here otherwise. While a worker
  // is still reading it, the run reads the directories next in line itself,
  // as a worker would, rather than wait.
  read_directory listing_of(const std::string& directory);

 private:
  using slot = ahead_slot<read_directory>;

  // How many directories may wait, read ahead, for the scan to enter them.
  static constexpr std::size_t most_ahead = 4096;

  // The order in which the scan enters directories: their paths name by
  // name in listing order, a directory before everything below it.
  struct scan_order {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  void read_ahead(const std::string& parent, const std::vector<std::string>& subdirectories);
  void queue(const std::string& parent, const std::vector<std::string>& subdirectories);
  bool read_next();
  void read_one(slot& s, const std::string& directory);

  worker_pool& workers_;
  const reader& reader_;
  std::mutex mutex_;  // the workers add to the directories read ahead
  std::unordered_map<std::string, std::shared_ptr<slot>> ahead_;
  std::set<std::string, scan_order> waiting_;  // read ahead, not yet begun
};
