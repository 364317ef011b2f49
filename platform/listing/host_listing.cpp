#include "platform/listing/host_listing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/dos_name.h"
#include "base/fatal.h"

namespace {

// The name a file goes by in a tree check's count until it is renamed: as
// long as an 8.3 name can be, so that its record takes the most it could,
// and of bytes that every name may hold.
constexpr char renamed_stand_in[] = "________.___";

struct host_search : search_state {
  std::shared_ptr<const host_listing> list;
  std::size_t next = 0;
  uint8_t mask = 0;
};

bool folds_to_itself(const std::string& name) {
  for (char c : name)
    if (dos_upper(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c)) return false;
  return true;
}

}  // namespace

bool is_dot_entry(const std::string& name) { return name == "." || name == ".."; }

int host_listing_services::find_first(const char* pattern, uint8_t mask, search_record& record) {
  if (names_one_entry(pattern)) return find_one(pattern, mask, record);
  std::string directory = directory_of(pattern);
  if (!last_listing_ || last_listing_->directory != directory) {
    auto list = std::make_shared<host_listing>();
    list->directory = std::move(directory);
    int error = read_listing(pattern, *list);
    if (error != dos_ok) return error;
    refuse_case_twins(*list, attr_hidden | attr_directory);  // everything either search can select
    last_listing_ = std::move(list);
  }
  auto search = std::make_unique<host_search>();
  search->list = last_listing_;
  search->mask = mask;
  record.state = std::move(search);
  return find_next(record);
}

int host_listing_services::find_next(search_record& record) {
  auto* search = static_cast<host_search*>(record.state.get());
  if (search == nullptr) return dos_no_more_files;
  const host_listing& list = *search->list;
  while (search->next < list.entries.size()) {
    const host_entry& entry = list.entries[search->next++];
    if (!mask_selects(search->mask, entry.attribute)) continue;
    const char* name = refuse_faults(list, entry);
    if (name == nullptr) continue;
    std::memcpy(record.name, name, std::strlen(name) + 1);
    record.attribute = entry.attribute;
    record.date = entry.date;
    record.time = entry.time;
    record.size = static_cast<uint32_t>(entry.size);
    return dos_ok;
  }
  record.state.reset();
  return dos_no_more_files;
}

// What keeps a selected entry out of the volume, refused in this order. The
// search's pattern stands in path_buffer, so a refusal names the entry by
// the name the directory holds. A tree check goes on after a refusal and
// counts the tree as it would be once mended: the entry is yielded as if
// renamed or made readable, and null returned only for what no such mending
// keeps: a file of 4 GiB or more, and a directory without a name in 8.3
// form, which the scan cannot walk into until it is renamed.
const char* host_listing_services::refuse_faults(const host_listing& list, const host_entry& entry) const {
  const std::string& name = search_name(entry);
  const char* held = entry.name.c_str();
  bool keeps = entry.size < four_gib;
  // A name that cannot be yielded is refused alone: no other message could name it.
  if (!check_name(list, entry, name))
    return keeps && (entry.attribute & attr_directory) == 0 ? renamed_stand_in : nullptr;
  if (!keeps) refuse(held, "File is 4 GiB or larger: %s%s", list.directory.c_str(), name.c_str());
  if (entry.fault == entry_fault::unreadable) refuse(held, "Can't open %s%s\n", list.directory.c_str(), name.c_str());
  if (entry.fault == entry_fault::is_image)
    refuse(held, "Image file %s is the same file as source file %s%s", image_name_.c_str(), list.directory.c_str(),
           name.c_str());
  return keeps ? name.c_str() : nullptr;
}

std::vector<left_out_entry> host_listing_services::left_out(const char* directory) {
  std::vector<left_out_entry> passed_over;
  host_listing list;
  if (fill_listing(directory, false, list) != dos_ok) return passed_over;
  for (const host_entry& entry : list.entries)
    if (!is_dot_entry(entry.name) && !either_search_selects(entry.attribute))
      passed_over.push_back({entry.name, entry.attribute});
  return passed_over;
}

int host_listing_services::list_directory(const std::string& directory, host_listing& list) {
  return fill_listing(directory, true, list);
}

// The whole directory, its names as the searches yield them or as it holds them.
int host_listing_services::fill_listing(const std::string& directory, bool held, host_listing& list) {
  std::string pattern = directory + "*.*";
  list.directory = directory;
  list.entries.clear();
  return held ? read_held_listing(pattern.c_str(), list) : read_listing(pattern.c_str(), list);
}

// The entry is yielded under its search name when that is a DOS name, and
// under none otherwise: the source directory's own name need not be one.
int host_listing_services::find_one(const char* path, uint8_t mask, search_record& record) {
  record.state.reset();  // find_next has nothing to go on with
  host_entry entry;
  int error = look_up(path, entry);
  if (error != dos_ok) return error;
  if (!mask_selects(mask, entry.attribute)) return dos_file_not_found;
  if (entry.size >= four_gib) fatal("File is 4 GiB or larger: %s", path);
  const std::string& name = search_name(entry);
  std::size_t length = is_dos_name(name.c_str()) || is_dot_entry(name) ? name.size() : 0;
  std::memcpy(record.name, name.c_str(), length);
  record.name[length] = '\0';
  record.attribute = entry.attribute;
  record.date = entry.date;
  record.time = entry.time;
  record.size = static_cast<uint32_t>(entry.size);
  return dos_ok;
}

bool host_listing_services::names_one_entry(const char* pattern) const {
  std::string text = pattern;
  std::size_t cut = text.find_last_of(separators_);
  return text.find_first_of("*?", cut == std::string::npos ? 0 : cut + 1) == std::string::npos;
}

void host_listing_services::begin_run(const char* image_name) {
  image_name_ = image_name;
  forget_listing();
}

std::string host_listing_services::directory_of(const char* pattern) const {
  std::string directory = pattern;
  std::size_t cut = directory.find_last_of(separators_);
  directory.erase(cut == std::string::npos ? 0 : cut + 1);
  return directory;
}

// Two names that differ only in letter case would become one ISO 9660 name.
// Where every name is its own upper case, no two of them can.
void host_listing_services::refuse_case_twins(const host_listing& list, uint8_t mask) const {
  if (std::all_of(list.entries.begin(), list.entries.end(),
                  [this](const host_entry& entry) { return folds_to_itself(search_name(entry)); }))
    return;
  std::vector<std::pair<std::string, const host_entry*>> names;
  for (const host_entry& entry : list.entries) {
    const std::string& name = search_name(entry);
    if (mask_selects(mask, entry.attribute) && !name.empty() && !is_dot_entry(name))
      names.emplace_back(dos_folded(name), &entry);
  }
  std::sort(names.begin(), names.end(), [this](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : search_name(*a.second) < search_name(*b.second);
  });
  for (std::size_t i = 1; i < names.size(); ++i)
    if (names[i].first == names[i - 1].first)
      refuse(search_name(*names[i - 1].second).c_str(), "Names differ only in letter case: %s%s and %s%s",
             list.directory.c_str(),
            search_name(*names[i - 1].second).c_str(), list.directory.c_str(),
            search_name(*names[i].second).c_str());
}
