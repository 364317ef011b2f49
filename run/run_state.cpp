#include "run/run_state.h"

#include "base/fatal.h"
#include "base/run_end.h"
#include "base/settings.h"
#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "tree/tree_node.h"

void reset_run_state() {
  listed_refusals = nullptr;
  reset_root();
  image_handle = -1;
  source_handle = -1;
  out_buffer = nullptr;
  rewind_stream();
  reset_layout();
  reset_statistics();
  reset_settings();
}

void free_all() {
  free_nodes();
  release_out_buffer();
}

void release_failed_run() {
  close_stream_files();
  free_all();
}
