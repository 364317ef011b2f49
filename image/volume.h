// The whole volume of one pass: system area, volume descriptors, path
// tables and the directory area.
#pragma once

#include <cstdint>

extern uint32_t volume_sectors;
extern uint32_t path_table_size;
extern uint32_t path_table_l;
extern uint32_t path_table_m;

// The directory numbers of the path tables are 16 bits wide.
constexpr uint32_t max_directories = 65535;
// How more are refused, with max_directories; torvex-stage says it in these words too.
constexpr char too_many_directories_text[] = "Too many directories: the path tables can number at most %u";

void write_image();

// Layout figures back to zero, as at program start.
void reset_layout();
