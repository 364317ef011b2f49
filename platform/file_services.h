// The file services through which the tool reaches the disk: the seven
// MS-DOS file and directory services, which every host gives, and the
// extensions a host may give beside them (the class below says which is
// which). Everything above platform/ calls the free functions at the end;
// they forward to whichever implementation is in use (the host's, or the
// in-memory one that the tests install).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using dos_handle = int16_t;  // 0 or more when valid, negative on failure

// The most that one read_handle or write_handle is asked to move: a block of
// the image stream, eight sectors. A host that passes data through a buffer
// of its own holds at least this much.
constexpr uint16_t block_size = 16384;

enum : uint8_t {
  attr_read_only = 0x01,
  attr_hidden = 0x02,
  attr_system = 0x04,
  attr_volume_label = 0x08,
  attr_directory = 0x10,
  attr_archive = 0x20,
};

// DOS error codes that find_first and find_next return; 0 is success.
enum : int {
  dos_ok = 0,
  dos_file_not_found = 2,
  dos_path_not_found = 3,
  dos_access_denied = 5,
  dos_no_more_files = 18,
};

// What an implementation keeps of an open search, released with the record.
struct search_state {
  virtual ~search_state() = default;
};

// The find record: what one directory search fills in for the entry found.
struct search_record {
  uint8_t attribute = 0;
  uint16_t time = 0;  // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
  uint16_t date = 0;  // bits 9-15 years since 1980, 5-8 month, 0-4 day
  uint32_t size = 0;
  char name[13] = {};  // 8.3 form, NUL-terminated
  std::unique_ptr<search_state> state;
};

// The files that the writing pass will open, in the order it opens them,
// grouped by the directory that holds them: each file is opened as its
// directory's path (which ends in the separator) followed by its name, and
// read for the size the scan found.
struct order_directory {
  std::string path;
  std::vector<std::string> files;
  std::vector<uint32_t> sizes;  // beside files
};
using file_order = std::vector<order_directory>;

// An entry that neither of the scan's searches selects, by the name the
// host knows it by, which need not be a DOS name.
struct left_out_entry {
  std::string name;
  uint8_t attribute = 0;
};

// The seam between the tool and its host. A host gives:
//   - the seven services, pure virtual below: the MS-DOS file and directory
//     calls find first, find next, open, read, create, write and close, with
//     DOS's own meanings, through which the tool reaches the disk;
//   - host_file_services() and prepare_standard_output(), below the class.
// Every other call is an extension with a default here, which is right for
// a host that lacks what it is for: a host overrides only the ones it can do
// better. Code above platform/ makes every call through the free function of
// the same name further down, never through the class, so that the tests can
// install services of their own (use_file_services).
class file_services {
 public:
  virtual ~file_services() = default;

  // ---- the seven services

  // dos_ok with the first entry that the mask selects; dos_no_more_files when
  // none does; dos_path_not_found or dos_access_denied when the directory of
  // the pattern cannot be searched. A pattern without a wildcard in its last
  // part names one entry, which is all the search yields: "DIR/." yields
  // DIR's own entry '.', with DIR's date and time, and nothing at the root of
  // a drive, where there is no such entry.
  virtual int find_first(const char* pattern, uint8_t mask, search_record& record) = 0;
  virtual int find_next(search_record& record) = 0;
  // A handle; negative on failure, with errno saying why where the host can tell.
  virtual dos_handle open_read(const char* path) = 0;
  // The count read, short only at end of file; negative on failure.
  virtual int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) = 0;
  virtual dos_handle create_file(const char* name) = 0;
  // The count written; fewer than asked means failure.
  virtual int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) = 0;
  virtual int close_handle(dos_handle handle) = 0;

  // ---- extensions, each with its default

  // Moves `count` bytes from the source's position to the image's position
  // without their passing through the caller's memory, and moves both
  // positions on by that much. All or nothing: `count` when every byte is in
  // place; 0 when the host did not do it (it cannot, or the source ends
  // early, or a read or write failed), with both files and positions as they
  // were, so that the caller reads and writes the bytes itself and meets any
  // fault there; negative when a failure could not be undone and the image
  // is no longer as written. Default: 0, never.
  virtual int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) {
    (void)source;
    (void)image;
    (void)count;
    return 0;
  }

  // A handle that writes the image to standard output, for the name "-",
  // which create_file is never given: the free create_file calls this for
  // it. Closing it leaves the process's own standard output open. Default:
  // -1, no such handle.
  virtual dos_handle open_standard_output() { return -1; }

  // Whether the name opens the same file as standard output (/dev/stdout,
  // say), where normal output would then land in the image. Default: no
  // name but "-" does, which the free function tells itself.
  virtual bool is_standard_output(const char* name) {
    (void)name;
    return false;
  }

  // The entries of the directory (its path ending in the separator) that
  // the scan passes over for their attributes alone: system entries, volume
  // labels, hidden directories. A tree check notes them. Default: a search
  // through find_first and find_next that selects every entry.
  virtual std::vector<left_out_entry> left_out(const char* directory);

  // What the run tells the services of where it stands. A run begins, with
  // the name of the image it will write (an existing file of that name is
  // the image about to be rewritten, which a search passes over), or "" when
  // it writes none, so that no entry is the image; its scan is over, and
  // this is the order in which the writing pass will open the source files;
  // it ends, made or failed. Nothing a run leaves behind holds for the next
  // one. Defaults: nothing is done.
  virtual void begin_run(const char* image) { (void)image; }
  virtual void end_scan(file_order order) { (void)order; }
  virtual void end_run() {}

  // The text of one or more progress figures for the console stream, in
  // order, `last` with the pass's last figure. A host may hold figures and
  // write them in bursts, or from a thread of its own, so long as every one
  // reaches the stream in order, and before settle_console returns. Default:
  // the text goes through the stream's buffer at once.
  virtual void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last);
  // Returns once every figure handed over is out on its stream, so that what
  // is printed next stands after them. Default: returns at once, as the
  // default show_progress_text holds nothing back.
  virtual void settle_console() {}
};

// The implementation for the host this binary was built for.
file_services& host_file_services();

// The host's own setting of standard output, made by torvex's entry point
// before anything is printed there.
void prepare_standard_output();

// Installs the services that the next runs use; nullptr restores the host's.
void use_file_services(file_services* services);
file_services& active_file_services();

// The masks of the scan's two searches of a directory: its files, ordinary
// and hidden; then its subdirectories, which that search yields beside the
// ordinary files.
constexpr uint8_t file_search_mask = attr_hidden;
constexpr uint8_t directory_search_mask = attr_directory;

// Whether an entry matches a search mask: each of its hidden, system,
// volume-label and directory bits must also be in the mask.
inline bool mask_selects(uint8_t mask, uint8_t attribute) {
  constexpr uint8_t searched = attr_hidden | attr_system | attr_volume_label | attr_directory;
  return (attribute & searched & ~mask) == 0;
}

// Whether an image name asks for standard output: "-", as for most tools
// (tar -f -). Any other spelling of it, such as "./-", names a file.
bool names_standard_output(const char* name);

// Whether either of the scan's searches selects an entry of this attribute.
inline bool either_search_selects(uint8_t attribute) {
  return mask_selects(file_search_mask, attribute) || mask_selects(directory_search_mask, attribute);
}

// The calls, one free function each, in the class's order, made on the
// services in use.
int find_first(const char* pattern, uint8_t mask, search_record& record);
int find_next(search_record& record);
dos_handle open_read(const char* path);
int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count);
// The image: standard output (open_standard_output) for "-", else the file
// of that name.
dos_handle create_file(const char* name);
int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count);
int close_handle(dos_handle handle);
int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count);
// Whether the image goes to standard output: "-", or another name of the
// file that standard output is.
bool is_standard_output(const char* name);
std::vector<left_out_entry> left_out(const char* directory);
void begin_run(const char* image_name);
void end_scan(file_order order);
void end_run();
void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last);
void settle_console();
