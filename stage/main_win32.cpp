// torvex-stage on Windows: its arguments taken as Unicode and passed on in
// UTF-8, the form in which the stage holds every path, and a console shown
// UTF-8 while it runs, so that the names it lists read as they are.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/files.h"
#include "stage/stage_run.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<std::size_t>(argc));
  std::vector<char*> pointers;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    narrow_of(argv[i], CP_UTF8, arguments[i]);
    pointers.push_back(arguments[i].data());
  }
  pointers.push_back(nullptr);
  const UINT console_page = GetConsoleOutputCP();  // 0 without a console
  if (console_page != 0) SetConsoleOutputCP(CP_UTF8);
  int status = run_torvex_stage(argc, pointers.data());
  if (console_page != 0) SetConsoleOutputCP(console_page);
  return status;
}
