// File services over an in-memory tree, for tests and the fuzzer. Entries
// carry any DOS attribute (hidden, system, volume label, directory) and any
// packed date and time; reads, writes, opens, creation and closing can be
// told to fail. Directories are searched in the order their entries were
// added, as a DOS directory is. Progress figures go to their stream as they
// come, the plain way of file_services, with no thread and no clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_services.h"

class memory_file_services final : public file_services {
 public:
  struct entry {
    std::string name;
    uint8_t attribute = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint32_t size = 0;  // what the search reports
  };

  // Paths use the host separator and no trailing one: "src", "src/DOCS".
  // A directory whose parent is unknown is a top directory, a source to
  // scan: with a date or a time it holds '.' and '..' as a subdirectory
  // does, without them it is a drive's root, which has no entry of its own.
  // Every other entry needs its parent added first and a name in 8.3 form,
  // as a DOS search would yield it.
  void add_directory(const std::string& path, uint8_t attribute = attr_directory,
                     uint16_t date = 0, uint16_t time = 0);
  void add_file(const std::string& path, const std::string& contents, uint8_t attribute = 0,
                uint16_t date = 0, uint16_t time = 0);
  // A file whose bytes are all zero and not held: as large as a search can
  // report, 4 GiB less one.
  void add_sparse_file(const std::string& path, uint32_t size);
  // An entry that is neither a file nor a directory to the reader (a volume
  // label, say); it is only ever seen by the search.
  void add_bare_entry(const std::string& path, uint8_t attribute, uint16_t date = 0, uint16_t time = 0);

  // Changes what a later open and read find, not what the search reports.
  void set_contents(const std::string& path, const std::string& contents);
  void remove_contents(const std::string& path);

  // Faults.
  std::map<std::string, uint64_t> read_error_at;  // path -> offset where reads start failing
  std::map<std::string, int> search_error;        // directory path -> error of find_first
  int64_t write_capacity = -1;  // bytes the image may take in all; -1 for no limit
  bool fail_create = false;
  bool fail_close = false;
  // Whether copy_to_image moves data, as a host does that can copy from
  // file to file itself. A copy is all or nothing: one that a read fault, a
  // short source, the write capacity or the copy budget would cut short is
  // not done at all (0), or, with copy_cannot_undo, leaves the image spoiled (-1).
  bool copies = false;
  int64_t copy_budget = -1;  // bytes the host copies in all before it stops; -1 for no limit
  bool copy_cannot_undo = false;
  std::function<void()> on_create;  // runs when the image is created, between the passes
  std::string standard_output;      // the file that standard output is, under this name; "" for none

  // What a run did.
  std::map<std::string, std::string> written;  // created name -> bytes written
  std::vector<std::string> opened;             // every successful open_read, in order
  std::vector<uint32_t> write_sizes;           // the count of every write request
  file_order writing_order;                    // as the run gave it at the end of its scan
  int open_handles() const { return static_cast<int>(handles_.size()); }
  int closes = 0;
  std::vector<uint32_t> copy_sizes;  // the count of every copy done

  int find_first(const char* pattern, uint8_t mask, search_record& record) override;
  int find_next(search_record& record) override;
  dos_handle open_read(const char* path) override;
  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override;
  dos_handle create_file(const char* name) override;
  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override;
  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override;
  int close_handle(dos_handle handle) override;
  dos_handle open_standard_output() override;
  bool is_standard_output(const char* name) override { return !standard_output.empty() && standard_output == name; }
  void end_scan(file_order order) override { writing_order = std::move(order); }

 private:
  struct open_file {
    std::string path;
    uint64_t position = 0;
    bool is_image = false;
  };

  void add_entry(const std::string& path, entry added);

  std::map<std::string, std::vector<entry>> directories_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, uint32_t> sparse_sizes_;
  std::map<dos_handle, open_file> handles_;
  dos_handle next_handle_ = 5;  // after the five standard DOS handles
};
