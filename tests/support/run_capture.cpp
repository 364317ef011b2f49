#include "support/run_capture.h"

#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/memory.h"
#include "check/check_run.h"
#include "run/driver.h"

std::string stream_text(std::FILE* f) {
  std::fflush(f);
  long end = std::ftell(f);
  if (end < 0) return {};
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fseek(f, end, SEEK_SET);
  return text;
}

console_capture::console_capture()
    : saved_out_(console_out), saved_err_(console_err), out_(std::tmpfile()), err_(std::tmpfile()) {
  console_out = out_;
  console_err = err_;
}

console_capture::~console_capture() {
  settle_console();  // nothing is still on its way to the captured stream
  console_out = saved_out_;
  console_err = saved_err_;
  std::fclose(out_);
  std::fclose(err_);
}

namespace {

std::string read_and_close(std::FILE* f) {
  std::string text = stream_text(f);
  std::fclose(f);
  return text;
}

long allocation_count = 0;
long allocation_fail_at = -1;

void* counting_allocate(std::size_t size) {
  if (allocation_count++ == allocation_fail_at) return nullptr;
  return std::malloc(size);
}

}  // namespace

namespace {

run_result run_entry(int (*entry)(int, char**), const char* program, const std::vector<std::string>& arguments,
                     file_services* services) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  console_out = out;
  console_err = err;
  use_file_services(services);
  int status = entry(static_cast<int>(words.size()), argv.data());
  use_file_services(nullptr);
  console_out = stdout;
  console_err = stderr;
  return {status, read_and_close(out), read_and_close(err)};
}

}  // namespace

run_result run_tool(const std::vector<std::string>& arguments, file_services* services) {
  return run_entry(run_torvex, "torvex", arguments, services);
}

run_result run_check_tool(const std::vector<std::string>& arguments, file_services* services) {
  return run_entry(run_torvex_check, "torvex-check", arguments, services);
}

allocation_watch::allocation_watch(long fail_at) {
  allocation_count = 0;
  allocation_fail_at = fail_at;
  memory_hook = counting_allocate;
}

allocation_watch::~allocation_watch() { memory_hook = nullptr; }

long allocation_watch::allocations() const { return allocation_count; }
