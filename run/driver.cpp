#include "run/driver.h"

#include "base/console.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/run_end.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "image/directory.h"
#include "image/stream.h"
#include "image/volume.h"
#include "platform/file_services.h"
#include "run/command_line.h"
#include "run/report.h"
#include "run/run_state.h"
#include "tree/scan.h"
#include "tree/sort.h"

void read_source_tree(const char* image) {
  prepare_source_path();
  begin_run(image);
  scan_directory(root);
  root.next_dir = sort_list(root.next_dir, 1, compare_path_order);
}

void counting_pass() {
  image_handle = -1;
  rewind_stream();
  reset_statistics();
  write_image();
}

namespace {

void create_image() {
  image_handle = create_file(image_name);
  if (image_handle < 0) {
    image_handle = -1;
    fatal("Can't open image file %s", image_name);
  }
}

void writing_pass() {
  rewind_stream();
  write_image();
  if (buffer_fill > 0) flush_buffer();
  settle_console();
  if (show_progress != 0) std::fputs("\r             \n", console_out);
}

void close_image() {
  dos_handle handle = image_handle;
  image_handle = -1;  // a failed close is not retried by fatal
  if (close_handle(handle) != 0) fatal("File write error in image file %s", image_name);
}

int run(int argc, char** argv) {
  reset_run_state();
  out_buffer = static_cast<uint8_t*>(allocate_block(static_cast<std::size_t>(buffer_size)));
  if (out_buffer == nullptr) fatal("Insufficient memory");
  parse_command_line(argc, argv);
  // An image written to standard output takes nothing else there: what the
  // run prints goes to the error stream instead.
  if (is_standard_output(image_name)) console_out = console_err;
  read_source_tree(image_name);
  end_scan(writing_order());
  counting_pass();
  if (verbosity >= 1) print_report();
  apply_size_limit();
  create_image();
  writing_pass();
  close_image();
  if (verbosity >= 1) std::fputs("CD-ROM image made successfully\n", console_out);
  free_all();
  return 0;
}

// What a command line without a run prints, and a line break behind it.
int show(const char* text, int status) {
  std::fputs(text, console_out);
  std::fputc('\n', console_out);
  std::fflush(console_out);
  return status;
}

}  // namespace

int run_torvex(int argc, char** argv) {
  switch (request_of(argc, argv)) {
    case line_request::usage:
      return show(usage_text, 1);
    case line_request::help:
      return show(usage_text, 0);
    case line_request::version:
      return show("torvex " TORVEX_VERSION, 0);
    case line_request::run:
      break;
  }
  std::FILE* normal_output = console_out;  // a run may turn it to the error stream
  int status = run_guarded(run, argc, argv);
  finish_run();
  console_out = normal_output;
  return status;
}

void finish_run() {
  end_run();
  settle_console();
  std::fflush(console_out);
}
