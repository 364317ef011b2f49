// The settings of a run, filled in by the command line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t label_capacity = 32;      // 31 characters and a NUL
constexpr std::size_t image_name_capacity = 4096;  // a host path and its NUL

extern int16_t verbosity;  // 0 quiet, 1 normal, 2 verbose
extern uint16_t show_progress;
extern uint32_t size_limit;  // ceiling in 2048-byte sectors, 0 for none
extern uint16_t accept_punctuation;
extern char volume_label[label_capacity];
extern char image_name[image_name_capacity];

// The defaults a run starts from; path_buffer is cleared too.
void reset_settings();
