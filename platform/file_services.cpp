#include "platform/file_services.h"

#include <cstring>
#include <utility>

namespace {
file_services* installed = nullptr;
}

// A search that selects every entry, with the names the search yields.
std::vector<left_out_entry> file_services::left_out(const char* directory) {
  constexpr uint8_t every_entry = attr_hidden | attr_system | attr_volume_label | attr_directory;
  std::vector<left_out_entry> passed_over;
  std::string pattern = std::string(directory) + "*.*";
  search_record record;
  for (int found = find_first(pattern.c_str(), every_entry, record); found == dos_ok; found = find_next(record))
    if (std::string(record.name) != "." && std::string(record.name) != ".." && !either_search_selects(record.attribute))
      passed_over.push_back({record.name, record.attribute});
  return passed_over;
}

void file_services::show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last) {
  (void)last;
  std::fwrite(text, 1, length, stream);
}

void use_file_services(file_services* services) { installed = services; }

file_services& active_file_services() {
  return installed ? *installed : host_file_services();
}

int find_first(const char* pattern, uint8_t mask, search_record& record) {
  return active_file_services().find_first(pattern, mask, record);
}
int find_next(search_record& record) { return active_file_services().find_next(record); }
dos_handle open_read(const char* path) { return active_file_services().open_read(path); }
int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) {
  return active_file_services().read_handle(handle, buffer, count);
}
bool names_standard_output(const char* name) { return std::strcmp(name, "-") == 0; }

dos_handle create_file(const char* name) {
  file_services& services = active_file_services();
  return names_standard_output(name) ? services.open_standard_output() : services.create_file(name);
}
int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) {
  return active_file_services().write_handle(handle, buffer, count);
}
int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) {
  return active_file_services().copy_to_image(source, image, count);
}
int close_handle(dos_handle handle) { return active_file_services().close_handle(handle); }
bool is_standard_output(const char* name) {
  return names_standard_output(name) || active_file_services().is_standard_output(name);
}
void begin_run(const char* image_name) { active_file_services().begin_run(image_name); }
void end_scan(file_order order) { active_file_services().end_scan(std::move(order)); }
void end_run() { active_file_services().end_run(); }
std::vector<left_out_entry> left_out(const char* directory) { return active_file_services().left_out(directory); }
void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last) {
  active_file_services().show_progress_text(stream, text, length, last);
}
void settle_console() { active_file_services().settle_console(); }
