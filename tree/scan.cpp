#include "tree/scan.h"

#include <cstring>
#include <new>

#include "base/console.h"
#include "base/dos_name.h"
#include "base/fatal.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/source_path.h"
#include "tree/sort.h"

namespace {

constexpr char search_pattern[] = "*.*";
constexpr char own_entry_name[] = ".";
// The source directory is scanned whatever its own attributes, so its date
// is taken whatever they are.
constexpr uint8_t own_entry_mask = attr_directory | attr_hidden | attr_system;

// A search that cannot even begin: the directory is missing or unreadable.
// Reported, since an empty volume would otherwise pass for success. Without
// the source directory there is no tree at all.
void refuse_unsearchable(const tree_node& directory, int error) {
  *path_end = '\0';
  if (&directory != &root) return refuse("", "Can't read directory %s", path_buffer);
  if (error == dos_path_not_found) fatal("Source directory %s does not exist or is not a directory", path_buffer);
  fatal("Can't read directory %s", path_buffer);
}

// find_first on the directory in path_buffer: dos_ok with the first entry
// that the mask selects, dos_no_more_files when it has none, or the error of
// a directory that cannot be searched, refused.
int begin_search(const tree_node& directory, uint8_t mask, search_record& record) {
  std::memcpy(path_end, search_pattern, sizeof search_pattern);
  int result = find_first(path_buffer, mask, record);
  if (result == dos_file_not_found) return dos_no_more_files;
  if (result != dos_ok && result != dos_no_more_files) refuse_unsearchable(directory, result);
  return result;
}

// The source directory's own date and time, from its '.' entry as a search
// finds it; the root of a drive has no such entry and stays undated. Any
// stamp file inside comes later and wins.
void take_own_stamp(tree_node& directory) {
  std::memcpy(path_end, own_entry_name, sizeof own_entry_name);
  search_record record;
  if (find_first(path_buffer, own_entry_mask, record) == dos_ok && (record.attribute & attr_directory) != 0)
    unpack_dos_stamp(directory.stamp, record.date, record.time);
}

void take_file(const search_record& entry, tree_node& directory) {
  if (same_dos_name(entry.name, stamp_file_name)) {
    unpack_dos_stamp(directory.stamp, entry.date, entry.time);
    return;
  }
  if (verbosity == 2) {
    std::memcpy(path_end, entry.name, std::strlen(entry.name) + 1);
    print_escaped(console_out, "%d: file %s\n", directory.level, path_buffer);
  }
  make_node(entry, directory);
}

void take_directory(const search_record& entry, tree_node& directory) {
  if (!scan_enters(entry.attribute, entry.name)) return;
  if (verbosity == 2) {
    *path_end = '\0';
    print_escaped(console_out, "%d: directory %s%s%c\n", directory.level + 1, path_buffer, entry.name,
                  path_separator);
  }
  if (directory.level >= deepest_level) return refuse(entry.name, "Directory is nested too deep");
  tree_node* child = make_node(entry, directory);
  child->next_dir = root.next_dir;
  root.next_dir = child;
  child->level = static_cast<uint16_t>(directory.level + 1);
  char* remembered = path_end;
  append_path(entry.name);
  *path_end++ = path_separator;
  scan_directory(*child);
  path_end = remembered;
}

// Copies one part of a name through check_name_char, at most `room` bytes,
// and returns where the part ended.
const char* copy_name_part(const char* from, char* to, std::size_t room, const char* entry_name) {
  std::size_t length = 0;
  while (*from != '\0' && *from != '.' && length < room)
    to[length++] = static_cast<char>(check_name_char(static_cast<unsigned char>(*from++), entry_name));
  to[length] = '\0';
  return from;
}

bool takes_name_byte(unsigned char c, bool punctuation) { return is_name_byte(dos_upper(c), punctuation); }

// Whether the name has an extension: a '.' with a character after it.
bool has_extension(const char* name) {
  const char* dot = std::strchr(name, '.');
  return dot != nullptr && dot[1] != '\0';
}

}  // namespace

bool scan_enters(uint8_t attribute, const char* name) {
  return (attribute & attr_directory) != 0 && name[0] != '.';
}

bool scan_takes_name(const char* name, bool directory, bool punctuation) {
  for (const char* c = name; *c != '\0'; ++c)
    if (*c != '.' && !takes_name_byte(static_cast<unsigned char>(*c), punctuation)) return false;
  return !(directory && has_extension(name));
}

unsigned char check_name_char(unsigned char c, const char* entry_name) {
  if (!takes_name_byte(c, accept_punctuation != 0)) refuse(entry_name, "Punctuation mark in %s", entry_name);
  return dos_upper(c);
}

tree_node* make_node(const search_record& entry, tree_node& parent) {
  void* memory = allocate_block(sizeof(tree_node));
  if (memory == nullptr) fatal("Insufficient memory");
  auto* node = new (memory) tree_node{};
  node->next_alloc = root.next_alloc;  // released by free_all whatever happens next
  root.next_alloc = node;

  const char* rest = copy_name_part(entry.name, node->name, sizeof node->name - 1, entry.name);
  if (*rest == '.') ++rest;
  copy_name_part(rest, node->ext, sizeof node->ext - 1, entry.name);
  std::memcpy(node->found_name, entry.name, sizeof node->found_name);
  node->found_name[sizeof node->found_name - 1] = '\0';

  unpack_dos_stamp(node->stamp, entry.date, entry.time);
  if ((entry.attribute & attr_directory) != 0) {
    if (has_extension(entry.name)) refuse(entry.name, "Directory with extension %s", entry.name);
    node->flags = flag_directory;
  } else {
    node->flags = (entry.attribute & attr_hidden) != 0 ? flag_hidden : 0;
  }
  node->size = entry.size;

  node->next_sibling = parent.first_child;
  parent.first_child = node;
  node->parent = &parent;
  return node;
}

void scan_directory(tree_node& directory) {
  directory.first_child = nullptr;
  search_record record;  // this level's own; the search stays open across the recursion
  if (&directory == &root) take_own_stamp(directory);  // every other directory's comes from its parent

  int files = begin_search(directory, file_search_mask, record);
  if (files == dos_ok) {
    do take_file(record, directory);
    while (find_next(record) == dos_ok);
  }
  if (files != dos_ok && files != dos_no_more_files) return;  // refused: nothing in it can be taken
  if (begin_search(directory, directory_search_mask, record) == dos_ok) {
    do take_directory(record, directory);
    while (find_next(record) == dos_ok);
  }
  directory.first_child = sort_list(directory.first_child, 0, compare_names);
}
