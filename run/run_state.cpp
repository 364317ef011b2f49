#include "run/run_state.h"

#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "run/fatal.h"
#include "run/settings.h"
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
