#include "platform/memory/memory_services.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/dos_name.h"
#include "platform/host_build.h"

namespace {

struct memory_search : search_state {
  const std::vector<memory_file_services::entry>* entries = nullptr;
  std::size_t next = 0;
  uint8_t mask = 0;
  std::string only;  // the one name a pattern without wildcards names
};

std::string parent_of(const std::string& path, std::string& name) {
  std::size_t cut = path.rfind(path_separator);
  if (cut == std::string::npos) {
    name = path;
    return {};
  }
  name = path.substr(cut + 1);
  return path.substr(0, cut);
}

}  // namespace

void memory_file_services::add_entry(const std::string& path, entry added) {
  std::string parent = parent_of(path, added.name);
  auto found = directories_.find(parent);
  if (found == directories_.end()) throw std::invalid_argument("no directory " + parent);
  if (!is_dos_name(added.name.c_str()) && added.name != "." && added.name != "..")
    throw std::invalid_argument("not an 8.3 name: " + added.name);
  found->second.push_back(std::move(added));
}

void memory_file_services::add_directory(const std::string& path, uint8_t attribute,
                                         uint16_t date, uint16_t time) {
  std::string name;
  bool top = directories_.find(parent_of(path, name)) == directories_.end();
  if (!top) add_entry(path, {{}, static_cast<uint8_t>(attribute | attr_directory), date, time, 0});
  directories_[path];
  // A subdirectory holds '.' and '..', as on DOS; so does a top directory
  // given a date or time, unlike a drive's root.
  if (!top || date != 0 || time != 0) {
    directories_[path].push_back({".", attr_directory, date, time, 0});
    directories_[path].push_back({"..", attr_directory, date, time, 0});
  }
}

void memory_file_services::add_file(const std::string& path, const std::string& contents,
                                    uint8_t attribute, uint16_t date, uint16_t time) {
  add_entry(path, {{}, attribute, date, time, static_cast<uint32_t>(contents.size())});
  contents_[path] = contents;
}

void memory_file_services::add_sparse_file(const std::string& path, uint32_t size) {
  add_entry(path, {{}, 0, 0, 0, size});
  sparse_sizes_[path] = size;
}

void memory_file_services::add_bare_entry(const std::string& path, uint8_t attribute,
                                          uint16_t date, uint16_t time) {
  add_entry(path, {{}, attribute, date, time, 0});
}

void memory_file_services::set_contents(const std::string& path, const std::string& contents) {
  contents_[path] = contents;
}

void memory_file_services::remove_contents(const std::string& path) { contents_.erase(path); }

int memory_file_services::find_first(const char* pattern, uint8_t mask, search_record& record) {
  std::string last;  // what the pattern asks of the names: "*.*", or one name
  std::string directory = parent_of(pattern, last);
  if (auto error = search_error.find(directory); error != search_error.end()) return error->second;
  auto found = directories_.find(directory);
  if (found == directories_.end()) return dos_path_not_found;
  auto search = std::make_unique<memory_search>();
  search->entries = &found->second;
  search->mask = mask;
  if (last.find_first_of("*?") == std::string::npos) search->only = last;
  record.state = std::move(search);
  return find_next(record);
}

int memory_file_services::find_next(search_record& record) {
  auto* search = static_cast<memory_search*>(record.state.get());
  if (search == nullptr) return dos_no_more_files;
  while (search->next < search->entries->size()) {
    const entry& e = (*search->entries)[search->next++];
    if (!mask_selects(search->mask, e.attribute)) continue;
    if (!search->only.empty() && !same_dos_name(e.name.c_str(), search->only.c_str())) continue;
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, e.name.c_str(), e.name.size());
    record.attribute = e.attribute;
    record.date = e.date;
    record.time = e.time;
    record.size = e.size;
    return dos_ok;
  }
  record.state.reset();
  return dos_no_more_files;
}

dos_handle memory_file_services::open_read(const char* path) {
  if (contents_.find(path) == contents_.end() && sparse_sizes_.find(path) == sparse_sizes_.end()) {
    errno = ENOENT;
    return -1;
  }
  opened.emplace_back(path);
  dos_handle handle = next_handle_++;
  handles_[handle] = {path, 0, false};
  return handle;
}

int32_t memory_file_services::read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.is_image) return -1;
  open_file& file = found->second;
  auto contents = contents_.find(file.path);
  auto sparse = sparse_sizes_.find(file.path);
  if (contents == contents_.end() && sparse == sparse_sizes_.end()) return -1;
  if (auto fault = read_error_at.find(file.path);
      fault != read_error_at.end() && file.position + count > fault->second)
    return -1;
  uint64_t size = contents != contents_.end() ? contents->second.size() : sparse->second;
  uint64_t left = size > file.position ? size - file.position : 0;
  auto got = static_cast<uint16_t>(left < count ? left : count);
  if (contents != contents_.end())
    std::memcpy(buffer, contents->second.data() + file.position, got);
  else
    std::memset(buffer, 0, got);
  file.position += got;
  return got;
}

dos_handle memory_file_services::create_file(const char* name) {
  if (on_create) on_create();
  if (fail_create) return -1;
  written[name].clear();
  dos_handle handle = next_handle_++;
  handles_[handle] = {name, 0, true};
  return handle;
}

dos_handle memory_file_services::open_standard_output() {
  return standard_output.empty() ? -1 : create_file(standard_output.c_str());
}

int32_t memory_file_services::write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.is_image) return -1;
  write_sizes.push_back(count);
  std::string& image = written[found->second.path];
  uint32_t stored = count;
  if (write_capacity >= 0) {
    auto room = static_cast<uint64_t>(write_capacity) > image.size()
                    ? static_cast<uint64_t>(write_capacity) - image.size()
                    : 0;
    if (room < stored) stored = static_cast<uint32_t>(room);
  }
  image.append(reinterpret_cast<const char*>(buffer), stored);
  return static_cast<int32_t>(stored);
}

int32_t memory_file_services::copy_to_image(dos_handle source, dos_handle image, uint32_t count) {
  if (!copies) return 0;
  auto from = handles_.find(source);
  auto to = handles_.find(image);
  if (from == handles_.end() || from->second.is_image || to == handles_.end() || !to->second.is_image) return 0;
  open_file& file = from->second;
  std::string& target = written[to->second.path];
  auto contents = contents_.find(file.path);
  uint64_t end = file.position + count;
  bool whole = contents != contents_.end() && end <= contents->second.size();
  if (auto fault = read_error_at.find(file.path); fault != read_error_at.end() && end > fault->second) whole = false;
  if (write_capacity >= 0 && target.size() + count > static_cast<uint64_t>(write_capacity)) whole = false;
  uint64_t copied = 0;
  for (uint32_t size : copy_sizes) copied += size;
  if (copy_budget >= 0 && copied + count > static_cast<uint64_t>(copy_budget)) whole = false;
  if (!whole) return copy_cannot_undo ? -1 : 0;
  target.append(contents->second, file.position, count);
  file.position = end;
  copy_sizes.push_back(count);
  return static_cast<int32_t>(count);
}

int memory_file_services::close_handle(dos_handle handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return -1;
  bool image = found->second.is_image;
  handles_.erase(found);
  ++closes;
  return image && fail_close ? -1 : 0;
}
