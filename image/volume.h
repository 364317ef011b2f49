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

void write_image();

// Layout figures back to zero, as at program start.
void reset_layout();
