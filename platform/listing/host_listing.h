// The directory searches of a host's file services. A directory is read once
// into a listing that the scan's two searches of it (files, then
// directories) both walk; a search yields the entries the mask selects and
// refuses a selected name that cannot be yielded, a file of 4 GiB or more, a
// file that cannot be read or that is the image, and, when the directory is
// read, two names that differ only in letter case. Each host says how it
// reads a directory and what name an entry goes by. It refuses through
// fatal, so it stands above base/, in a folder of its own beside the hosts
// that build on it: platform/ itself holds only what base/ stands on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_services.h"

// Why an entry that a search selects cannot enter the volume although its
// name is sound: its data cannot be read (or it cannot even be examined),
// or it is the very file that the image is about to overwrite. An entry
// listed by list_directory may have a name that no path of the program can
// name it by (unusable_name: on Windows, a name that Windows refuses in a
// path, or one that UTF-8 cannot carry).
enum class entry_fault : uint8_t { none, unreadable, is_image, unusable_name };

struct host_entry {
  std::string name;        // as the directory holds it
  std::string short_name;  // the one the file system keeps beside it, if any (Windows)
  uint8_t attribute = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint64_t size = 0;  // 0 for a directory
  entry_fault fault = entry_fault::none;
};

struct host_listing {
  std::string directory;  // as given in the pattern, ending in its separator
  std::vector<host_entry> entries;
};

// The smallest size of a file that no 32-bit size field can carry.
inline constexpr uint64_t four_gib = uint64_t{1} << 32;

bool is_dot_entry(const std::string& name);

class host_listing_services : public file_services {
 public:
  int find_first(const char* pattern, uint8_t mask, search_record& record) final;
  int find_next(search_record& record) final;
  // A new run: nothing read by an earlier one still holds.
  void begin_run(const char* image_name) override;
  std::vector<left_out_entry> left_out(const char* directory) final;
  // The directory (its path ending in the separator) as the host lists it,
  // every entry under the name it holds, for a program that renames them:
  // dos_ok, or the error that find_first returns. On Windows the path and
  // the names are in UTF-8.
  int list_directory(const std::string& directory, host_listing& list);

 protected:
  // What ends the directory part of a pattern: after the last of them.
  explicit host_listing_services(const char* separators) : separators_(separators) {}

  // Fills list.entries from the directory list.directory, of which pattern
  // is the search; dos_ok, or the error that find_first returns.
  virtual int read_listing(const char* pattern, host_listing& list) = 0;
  // The same for list_directory, where a host reads names of another form
  // than its searches yield.
  virtual int read_held_listing(const char* pattern, host_listing& list) { return read_listing(pattern, list); }
  // Fills entry for the one entry that path names, without reading the
  // directory it lies in; dos_ok, or the error that find_first returns.
  virtual int look_up(const char* path, host_entry& entry) = 0;
  // The name a search yields for the entry, and the one compared for letter
  // case; empty when the host has none to give it.
  virtual const std::string& search_name(const host_entry& entry) const = 0;
  // Refuses a selected entry that cannot be yielded under that name; false then.
  virtual bool check_name(const host_listing& list, const host_entry& entry, const std::string& name) const = 0;

  void forget_listing() { last_listing_.reset(); }

 private:
  std::string directory_of(const char* pattern) const;
  int fill_listing(const std::string& directory, bool held, host_listing& list);
  bool names_one_entry(const char* pattern) const;
  int find_one(const char* path, uint8_t mask, search_record& record);
  void refuse_case_twins(const host_listing& list, uint8_t mask) const;
  // The name to yield the entry by, or null when it is kept out.
  const char* refuse_faults(const host_listing& list, const host_entry& entry) const;

  const char* separators_;
  std::string image_name_;
  std::shared_ptr<const host_listing> last_listing_;
};

// The host's file services, which the POSIX and Windows hosts build on
// host_listing_services; the DOS host's calls are DOS's own and need none.
host_listing_services& host_listing_file_services();
