// The file services on MS-DOS, where the seven services are the DOS calls
// themselves (INT 21h, made in real mode through real_call):
//   - find_first 4Eh and find_next 4Fh through the find record in the
//     transfer area (set once with 1Ah); each open search keeps its own
//     copy of the record between calls, so that searches can nest;
//   - open_read 3Dh (read only), read_handle 3Fh, create_file 3Ch (normal
//     attribute), write_handle 40h and close_handle 3Eh, the data passing
//     through the transfer area;
//   - the written file's bytes gathered in the transfer area's image part
//     and handed to DOS a whole part at a time (below);
//   - copy_to_image as reads into that same part, behind the bytes
//     gathered there: no copy up to the core's buffer in extended memory
//     and back; a short read moves both files back (42h);
//   - the image "-" on a duplicate of handle 1 (45h);
//   - the image itself passed over by a search of the directory that holds
//     it, the two told apart by the full names that DOS makes (60h);
//   - an entry whose full name is longer than DOS opens refused as the
//     search finds it, before any image is made.
// Names, attributes, packed dates and times, sizes and the error codes are
// DOS's own, and so are its answers for "DIR\." (DIR's own entry) and the
// root of a drive (no entry of its own).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "platform/dos/real_mode.h"
#include "platform/file_services.h"

namespace {

// Gathering. DOS, and DOSBox still more, charges a write far more than
// its bytes: a 16 KiB block cost DOSBox about as much as 64 KiB. So the
// bytes written to a file (the image) wait in the transfer area's image
// part, and go to DOS in one write whenever the part is full, when a write
// or copy is for another file, and when the file is closed. A
// write that reports success has its bytes in the part; a failure shows on
// the call whose bytes filled the part, or on the close.
constexpr uint16_t gather_room = sizeof transfer_area.image;

constexpr std::size_t find_record_size = sizeof transfer_area.find_record;
static_assert(sizeof transfer_area.data >= block_size, "a read of a whole block passes through the transfer area");

// The longest full names that DOS opens: a directory, as the drive, the
// root's backslash and the 63 characters that function 47h returns at most
// (its buffer holds 64 bytes); a file, a backslash and an 8.3 name more.
constexpr std::size_t longest_directory_name = 66;
constexpr std::size_t longest_file_name = longest_directory_name + 1 + 12;

struct dos_search : search_state {
  uint8_t find_record[find_record_size];
  std::string directory;   // the full name of the searched directory, its backslash ending it
  std::string image_here;  // the image's name, when the search is of its directory
};

uint16_t word_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The find record's fields, as the scan reads them.
void take_found(search_record& record) {
  const uint8_t* found = transfer_area.find_record;
  record.attribute = found[21];
  record.time = word_at(found + 22);
  record.date = word_at(found + 24);
  record.size = word_at(found + 26) | uint32_t{word_at(found + 28)} << 16;
  std::memcpy(record.name, found + 30, sizeof record.name - 1);
  record.name[sizeof record.name - 1] = '\0';
}

// The name into the transfer area, DS:DX at it; false when it is longer
// than any DOS takes.
bool pass_name(const char* name, real_registers& registers) {
  std::size_t length = std::strlen(name);
  if (length >= sizeof transfer_area.name) return false;
  std::memcpy(transfer_area.name, name, length + 1);
  point_ds_dx(registers, transfer_area.name);
  return true;
}

void point_find_record() {
  real_registers r{};
  point_ds_dx(r, transfer_area.find_record);
  dos_call(0x1A, r);
}

dos_handle handle_or_failure(bool done, const real_registers& registers) {
  return done ? static_cast<dos_handle>(registers.eax & 0xFFFF) : dos_handle{-1};
}

// Create 3Ch or open 3Dh: a handle for the name, with the mode or the
// attribute as the registers give it.
dos_handle handle_for_name(uint8_t function, const char* name, real_registers registers) {
  if (!pass_name(name, registers)) return -1;
  return handle_or_failure(dos_call(function, registers), registers);
}

// The full name that DOS makes of a name (60h): the drive, the path from
// the root and the name, in upper case; empty when DOS makes none.
std::string full_name_of(const char* name) {
  real_registers r{};
  if (!pass_name(name, r)) return {};
  r.esi = r.edx;  // DS:SI
  uint32_t out = linear_address(transfer_area.full_name);
  r.es = static_cast<uint16_t>(out >> 4);
  r.edi = out & 15;
  if (!dos_call(0x60, r)) return {};
  transfer_area.full_name[sizeof transfer_area.full_name - 1] = '\0';
  return transfer_area.full_name;
}

// Moves the file's position back by that many bytes (42h from where it
// stands); false when DOS refused.
bool move_back(dos_handle handle, uint32_t bytes) {
  if (bytes == 0) return true;
  real_registers r{};
  r.eax = 0x01;
  r.ebx = static_cast<uint16_t>(handle);
  uint32_t offset = 0u - bytes;
  r.ecx = offset >> 16;
  r.edx = offset & 0xFFFF;
  return dos_call(0x42, r);
}

// Where the last part of a full name begins.
std::size_t last_part(const std::string& full_name) {
  std::size_t cut = full_name.rfind('\\');
  return cut == std::string::npos ? 0 : cut + 1;
}

class dos_file_services final : public file_services {
 public:
  // Every search's record is DOS's find record in the transfer area, and
  // nothing else moves DOS's transfer address: it is told once.
  dos_file_services() { point_find_record(); }

  int find_first(const char* pattern, uint8_t mask, search_record& record) override {
    record.state.reset();
    auto search = std::make_unique<dos_search>();
    std::string searched = full_name_of(pattern);
    // A listing's entries are checked; "DIR\." yields only DIR's own.
    const char* last = searched.c_str() + last_part(searched);
    if (std::strchr(last, '?') != nullptr || std::strchr(last, '*') != nullptr)
      search->directory = searched.substr(0, last_part(searched));
    search->image_here = image_in_directory_of(searched);
    real_registers r{};
    if (!pass_name(pattern, r)) return dos_path_not_found;
    r.ecx = mask;
    if (!dos_call(0x4E, r)) return static_cast<int>(r.eax & 0xFFFF);
    record.state = std::move(search);
    return take_entry(record);
  }

  int find_next(search_record& record) override {
    auto* search = static_cast<dos_search*>(record.state.get());
    if (search == nullptr) return dos_no_more_files;
    std::memcpy(transfer_area.find_record, search->find_record, find_record_size);
    real_registers r{};
    if (!dos_call(0x4F, r)) {
      record.state.reset();
      return static_cast<int>(r.eax & 0xFFFF);
    }
    return take_entry(record);
  }

  // The image about to be rewritten, by its full name; none for "-".
  // Nothing gathered by a run before stays.
  void begin_run(const char* image_name) override {
    gathering_ = -1;
    gathered_ = 0;
    image_ = names_standard_output(image_name) ? std::string() : full_name_of(image_name);
  }

  dos_handle open_read(const char* path) override {
    real_registers r{};
    r.eax = 0x00;  // read only
    return handle_for_name(0x3D, path, r);
  }

  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    if (count > sizeof transfer_area.data) return -1;
    int32_t got = transfer_by_handle(0x3F, static_cast<uint16_t>(handle), transfer_area.data, count);
    if (got > 0) std::memcpy(buffer, transfer_area.data, static_cast<std::size_t>(got));
    return got;
  }

  dos_handle create_file(const char* name) override {
    real_registers r{};
    r.ecx = 0;  // normal attribute
    return handle_for_name(0x3C, name, r);
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    if (!gather_for(handle)) return -1;
    uint16_t taken = 0;
    while (taken < count) {
      auto part = static_cast<uint16_t>(std::min<uint32_t>(gather_room - gathered_, count - taken));
      std::memcpy(transfer_area.image + gathered_, buffer + taken, part);
      gathered_ = static_cast<uint16_t>(gathered_ + part);
      taken = static_cast<uint16_t>(taken + part);
      if (gathered_ == gather_room && !write_gathered()) return -1;
    }
    return count;
  }

  // Each part is read into the image part of the transfer area, behind what
  // is gathered there, and goes to DOS with it when the part is full. A
  // source that ends early (or fails) moves both files back to where they
  // stood, as far as this call moved them, for the caller to meet the fault
  // itself; bytes gathered before the call that went to DOS with this
  // call's stay written. A write that fails leaves the image no longer as
  // written.
  int32_t copy_to_image(dos_handle source, dos_handle image, uint32_t count) override {
    if (!gather_for(image)) return -1;
    uint16_t gathered_before = gathered_;
    uint32_t read = 0;     // of this call's bytes, into the part
    uint32_t written = 0;  // of them, gone to DOS
    while (read < count) {
      auto part = static_cast<uint16_t>(std::min<uint32_t>(gather_room - gathered_, count - read));
      int32_t got = transfer_by_handle(0x3F, static_cast<uint16_t>(source), transfer_area.image + gathered_, part);
      if (got != part) {
        read += static_cast<uint32_t>(got > 0 ? got : 0);
        gathered_ = written == 0 ? gathered_before : 0;
        return move_back(source, read) && move_back(image, written) ? 0 : -1;
      }
      read += part;
      gathered_ = static_cast<uint16_t>(gathered_ + part);
      if (gathered_ == gather_room) {
        if (!write_gathered()) return -1;
        written = read;
      }
    }
    return static_cast<int32_t>(count);
  }

  int close_handle(dos_handle handle) override {
    bool written = handle != gathering_ || write_gathered();
    if (handle == gathering_) gathering_ = -1;
    real_registers r{};
    r.ebx = static_cast<uint16_t>(handle);
    return dos_call(0x3E, r) && written ? 0 : -1;
  }

  // Closing it leaves handle 1 open.
  dos_handle open_standard_output() override {
    real_registers r{};
    r.ebx = 1;
    return handle_or_failure(dos_call(0x45, r), r);
  }

 private:
  // The image's name when the search (by the full name of its pattern) is
  // of the directory that holds it.
  std::string image_in_directory_of(const std::string& searched) const {
    if (image_.empty()) return {};
    std::size_t name = last_part(image_);
    if (searched.empty() || last_part(searched) != name || std::strncmp(searched.c_str(), image_.c_str(), name) != 0)
      return {};
    return image_.c_str() + name;
  }

  // The entry that DOS has just found, kept as the search's own; the image
  // is passed over, and so is an entry refused for its length in a tree
  // check.
  int take_entry(search_record& record) {
    auto* search = static_cast<dos_search*>(record.state.get());
    std::memcpy(search->find_record, transfer_area.find_record, find_record_size);
    const char* name = reinterpret_cast<const char*>(transfer_area.find_record + 30);
    if (!search->image_here.empty() && std::strcmp(name, search->image_here.c_str()) == 0) return find_next(record);
    if (too_long(*search, name)) return find_next(record);
    take_found(record);
    return dos_ok;
  }

  // Refuses the entry when DOS could not open it by its full name.
  static bool too_long(const dos_search& search, const char* name) {
    if (search.directory.empty() || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    bool directory = (transfer_area.find_record[21] & attr_directory) != 0;
    std::size_t longest = directory ? longest_directory_name : longest_file_name;
    if (search.directory.size() + std::strlen(name) <= longest) return false;
    refuse(name, "Path too long for DOS (more than %u characters): %s%s", static_cast<unsigned>(longest),
           search.directory.c_str(), name);
    return true;
  }

  // Makes the handle the one whose bytes are gathered, those of the one
  // before written out first; false when that write failed.
  bool gather_for(dos_handle handle) {
    if (handle == gathering_) return true;
    bool written = write_gathered();
    gathering_ = handle;
    return written;
  }

  // The gathered bytes to DOS, in one write; false when DOS took fewer.
  // They are gone from the part either way: a write is never tried again.
  bool write_gathered() {
    if (gathered_ == 0) return true;
    int32_t put = transfer_by_handle(0x40, static_cast<uint16_t>(gathering_), transfer_area.image, gathered_);
    bool whole = put == gathered_;
    gathered_ = 0;
    return whole;
  }

  std::string image_;
  dos_handle gathering_ = -1;  // the file whose written bytes wait in the image part
  uint16_t gathered_ = 0;      // how many wait there
};

}  // namespace

file_services& host_file_services() {
  static dos_file_services services;
  return services;
}

// The console streams of the runtime are buffered already, and the progress
// figures go out through them as they come: a DOS console takes one write
// per figure.
void prepare_standard_output() {}
