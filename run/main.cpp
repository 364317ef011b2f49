#include "platform/file_services.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  prepare_standard_output();
  return run_torvex(argc, argv);
}
