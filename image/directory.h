// Directory records, directory extents and file data.
#pragma once

#include <array>
#include <cstdint>

#include "platform/file_services.h"
#include "tree/tree_node.h"

enum record_kind : uint8_t {
  kind_self = 0,       // '.': a directory's record of itself
  kind_parent = 1,     // '..': a directory's record of its parent
  kind_directory = 2,  // a subdirectory in its parent's extent
  kind_file = 3,       // a file in its directory's extent
};

// Gathered by the counting pass. The byte figures are 64 bits wide so that
// a volume of more than 4 GiB reports its true sizes.
extern uint32_t file_count;
extern uint64_t file_bytes;
extern uint64_t slack_bytes;
extern uint32_t dir_count;
extern uint64_t dir_bytes;

void reset_statistics();

// The seven bytes of Recording Date and Time that a record of this stamp
// carries; torvex-check compares images with the same bytes.
std::array<uint8_t, 7> recording_date(const date_time& stamp);

// One ISO 9660 directory record; starts the next sector first when the
// record would cross a sector boundary.
void write_dir_record(const tree_node& node, record_kind kind);

// Every directory extent in directory-list order, each followed by its own
// files' data; ends by setting volume_sectors.
void write_directory_area();

// Appends the node's path relative to the source directory at path_end.
void build_node_path(const tree_node& node);

// The source files in the order the writing pass opens them, each under the
// path it opens it by; path_buffer must hold the prepared source path up to
// path_end.
file_order writing_order();
