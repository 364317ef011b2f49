// The order in which the writing pass will open the source files, guessed
// from the directories that the scan read, and the files opened ahead in it
// by the workers. The guess follows the image: directories level by level,
// each level in the order of its parents and then by name, and the files of
// each directory by name and extension. Only opening is done ahead; a file
// that was not guessed, or that failed to open ahead, is opened by the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ahead.h"

class open_plan {
 public:
  open_plan() = default;
  open_plan(const open_plan&) = delete;
  open_plan& operator=(const open_plan&) = delete;
  ~open_plan() { forget(); }

  // The scan read directory (a path ending in '/'): what it will enter, and
  // the files it will take.
  void note_directory(const std::string& directory, std::vector<std::string> subdirectories,
                      std::vector<std::string> files);
  // The file at path opened read-only, or -1: the run opens it itself.
  int take(const char* path);
  // Whether fd came from take; if so, a worker closes it a little later.
  bool release(int fd);
  // Everything opened ahead and not taken is closed; a new plan begins.
  void forget();

 private:
  struct opened {
    int fd = -1;
  };
  using slot = ahead_slot<opened>;
  struct planned_directory {
    std::string path;
    std::vector<std::string> files;  // in the guessed order
    std::size_t first = 0;           // the place of files[0] in the whole plan
  };
  // Shared with the workers, which may still hold it after a forget.
  struct plan {
    std::vector<planned_directory> directories;
    std::unique_ptr<slot[]> slots;  // one per file, in plan order
    std::size_t files = 0;
  };
  struct noted {
    std::vector<std::string> subdirectories, files;
  };

  void make_plan();
  std::size_t place_of(const char* path);
  void send_up_to(std::size_t end);
  void send_closes();

  std::string first_directory_;  // the source: the scan reads it first
  std::unordered_map<std::string, noted> noted_;
  bool planned_ = false;
  std::shared_ptr<plan> plan_;
  std::unordered_map<std::string, std::size_t> directory_place_;
  std::size_t current_ = 0;  // the directory of the last file taken
  std::size_t next_file_ = 0;  // in it, the file after that one
  std::size_t window_ = 0;     // how many files past the last taken are opened ahead
  std::size_t sent_ = 0;       // plan places [0, sent_) have gone to the workers
  std::size_t send_directory_ = 0, send_file_ = 0;  // where place sent_ lies
  std::unordered_set<int> handed_out_;
  std::vector<int> closes_;
};
