#include "base/settings.h"

#include <cstring>

#include "base/source_path.h"

int16_t verbosity = 1;
uint16_t show_progress = 0;
uint32_t size_limit = 0;
uint16_t accept_punctuation = 0;
char volume_label[label_capacity];
char image_name[image_name_capacity];

void reset_settings() {
  verbosity = 1;
  show_progress = 0;
  size_limit = 0;
  accept_punctuation = 0;
  std::memset(volume_label, 0, sizeof volume_label);
  std::memset(image_name, 0, sizeof image_name);
  std::memset(path_buffer, 0, sizeof path_buffer);
  path_end = path_buffer;
}
