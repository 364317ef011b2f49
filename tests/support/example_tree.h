// The example tree, under "src" in the in-memory file services:
// root { DOCS { README.TXT 5000 bytes }, SRC { MAIN.C 0 bytes, SUB { } } }.
// The check's tests patch the image torvex makes of it, and the check
// fuzzer's seeds begin from that image and compare it with this tree.
#pragma once

#include <string>

#include "platform/memory/memory_services.h"

inline void add_example_tree(memory_file_services& services) {
  services.add_directory("src");
  services.add_directory("src/DOCS");
  services.add_directory("src/SRC");
  services.add_directory("src/SRC/SUB");
  services.add_file("src/DOCS/README.TXT", std::string(5000, 'r'));
  services.add_file("src/SRC/MAIN.C", "");
}
