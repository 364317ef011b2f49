// Listing and dating the entries of a directory on a POSIX host, by the
// rules the scan expects:
//   - a name beginning with '.' is hidden and system;
//   - anything but a regular file or a directory (after following symbolic
//     links) is system: FIFOs, sockets, devices, links that lead nowhere or
//     loop;
//   - a regular file that may not be read, a name that can be listed but not
//     examined, and another name of the image file are marked as faults,
//     which the search meets if it selects the entry;
//   - the time of last change as local time, packed in DOS form.
// A worker may read a directory as well as the run: nothing here is shared
// but what a reader holds, which does not change during a run.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/dos_date.h"
#include "platform/listing/host_listing.h"

// Local time in DOS form; the entries of one directory most often share a
// few times, so the last one is kept.
class dos_clock {
 public:
  dos_stamp pack(time_t when);

 private:
  time_t last_ = 0;
  bool valid_ = false;
  dos_stamp stamp_;
};

// Which file is the image, so that a listing leaves it out at its own path
// and refuses it under any other name: writing the image would destroy it.
struct image_identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool parent_known = false;
  dev_t parent_device = 0;  // the directory that holds the image's own name
  ino_t parent_inode = 0;
  std::string name;  // the last part of the image's name

  bool is(const struct stat& st) const { return known && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode; }
  bool is_own_path(int directory, const char* entry) const;
};
image_identity identity_of(const char* image_name);

// What a listing is read against: the image, and who reads.
struct reader {
  image_identity image;
  uid_t user = 0;  // effective

  bool may_read(int directory, const char* name, const struct stat& st) const;
};

// A directory as read: its entries in listing order, dated.
struct read_directory {
  int error = dos_ok;
  bool faulty = false;  // an entry met a fault, which the run must see for itself
  std::vector<host_entry> entries;
};

// Reads the directory (empty: the current one) into result; throws
// std::bad_alloc when memory runs out.
void read_into(const std::string& directory, const reader& reader, read_directory& result);

// The DOS attribute of an entry, from what stat said of it (stat_ok false:
// a link that leads nowhere).
uint8_t attribute_of(const char* name, bool stat_ok, const struct stat& st);
