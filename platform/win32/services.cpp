// The file services on Windows, where the DOS rules are the host's own: each
// directory is read once with FindFirstFileW/FindNextFileW, in the
// directory's own order, its names given in the code page of the narrow
// calls, as FindFirstFileA gives them (in UTF-8 for the stage's listing),
// and the scan sees what a DOS program on Windows would see:
//   - the attribute bits as the file system keeps them; the search mask
//     selects hidden, system and directory entries as DOS does, and a
//     volume label is never yielded;
//   - the name itself when it has no short name and is in 8.3 form, else
//     the short name; a selected long name without one ends the run (short
//     name generation can be turned off on a volume);
//   - the packed local date and time of last change, and the 32-bit size;
//     a selected file of 4 GiB or more ends the run;
//   - a reparse point (a symbolic link, say) as what it leads to, and as a
//     system entry when it leads nowhere.
// Handles are small numbers that index a table of the host's handles.
//
// The divisions of the host, each in a file of its own in this folder:
//   - services.cpp (this file): the seven calls and the extensions, the
//     table of handles, the directory listing (FindFirstFileA,
//     FindNextFileA), the opens and creates (CreateFileA), reads and writes
//     (ReadFile, WriteFile) and the image "-" on standard output;
//   - files.h: an entry's identity, the volume and the file's index on it
//     (GetFileInformationByHandle), which the services and the stage both
//     read to tell the image, and the stage, apart from the other files;
//   - stage_host.cpp: torvex-stage's writes (platform/stage_host.h);
//   - paced_console.*: the pace at which progress figures for a console are
//     let go, in bursts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/dos_date.h"
#include "base/dos_name.h"
#include "base/fatal.h"
#include "platform/listing/host_listing.h"
#include "platform/win32/files.h"
#include "platform/win32/paced_console.h"

namespace {

constexpr DWORD dos_attribute_bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                     FILE_ATTRIBUTE_ARCHIVE;
constexpr dos_handle first_handle = 5;  // after the five standard DOS handles

// What standard output is, when it is a file: a console or a pipe has no
// file identity to compare.
opened_file standard_output_file() {
  opened_file result;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != INVALID_HANDLE_VALUE && out != nullptr) result.ok = GetFileInformationByHandle(out, &result.info) != 0;
  return result;
}

uint64_t size_of(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

// Whether the name is one of a device, which a path names in place of any
// file: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 (or with a
// superscript 1, 2 or 3), in any letter case, with any extension.
bool names_device(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  std::wstring upper;
  for (wchar_t c : base) upper += c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
  return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
         std::wstring_view(L"123456789\x00B9\x00B2\x00B3").find(upper[3]) != std::wstring_view::npos;
}

// Whether a path can name an entry by this name: Windows refuses a control
// character and < > : " / \ | ? * in a name, drops a space or a full stop
// that ends it, and takes a device's name for the device.
bool path_can_name(std::wstring_view name) {
  if (name == L"." || name == L"..") return true;
  for (wchar_t c : name)
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) return false;
  return !name.empty() && name.back() != L' ' && name.back() != L'.' && !names_device(name);
}

// The last change in local time, packed and held to the years a DOS date
// can carry, as on any other host. The calendar fields are packed here, not
// by FileTimeToDosDateTime: not every one refuses a year past 2107 (Wine's
// wraps it).
void pack_stamp(const FILETIME& written, uint16_t& date, uint16_t& time) {
  FILETIME local{};
  SYSTEMTIME calendar{};
  bool converted = FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, &calendar);
  // A time that cannot be put on the calendar counts as before 1980.
  dos_stamp stamp = pack_dos_stamp(converted ? calendar_time{calendar.wYear, calendar.wMonth, calendar.wDay, calendar.wHour,
                                                             calendar.wMinute, calendar.wSecond}
                                             : calendar_time{});
  date = stamp.date;
  time = stamp.time;
}

class win32_file_services final : public host_listing_services {
 public:
  // Either slash ends a directory, and so does the colon of a drive (C:*.*).
  win32_file_services() : host_listing_services("\\/:") {}

  dos_handle open_read(const char* path) override {
    HANDLE host = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (host == INVALID_HANDLE_VALUE) errno = errno_of(GetLastError());
    return adopt(host);
  }

  // What a failed open says, in the C library's terms.
  static int errno_of(DWORD error) {
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return ENOENT;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return EACCES;
      default:
        return EIO;
    }
  }

  int32_t read_handle(dos_handle handle, uint8_t* buffer, uint16_t count) override {
    HANDLE host = host_handle(handle);
    if (host == INVALID_HANDLE_VALUE) return -1;
    int32_t total = 0;
    while (total < count) {
      DWORD got = 0;
      if (!ReadFile(host, buffer + total, static_cast<DWORD>(count - total), &got, nullptr)) return -1;
      if (got == 0) break;
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  // Cuts an existing file to length 0. Windows refuses to replace a hidden
  // or system file under other attributes, where DOS truncates it; such a
  // file keeps them. A name that is no file (NUL, COM1, \\.\X:) is opened
  // as the device it names.
  dos_handle create_file(const char* name) override {
    HANDLE host = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (host == INVALID_HANDLE_VALUE) {
      DWORD attributes = GetFileAttributesA(name);
      constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        host = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0 && (attributes & kept) != 0)
        host = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attributes & kept, nullptr);
    }
    return adopt(host);
  }

  int32_t write_handle(dos_handle handle, const uint8_t* buffer, uint16_t count) override {
    HANDLE host = host_handle(handle);
    if (host == INVALID_HANDLE_VALUE) return -1;
    int32_t total = 0;
    while (total < count) {
      DWORD put = 0;
      if (!WriteFile(host, buffer + total, static_cast<DWORD>(count - total), &put, nullptr) || put == 0) break;
      total += static_cast<int32_t>(put);
    }
    return total;
  }

  int close_handle(dos_handle handle) override {
    HANDLE host = host_handle(handle);
    if (host == INVALID_HANDLE_VALUE) return -1;
    handles_[static_cast<std::size_t>(handle - first_handle)] = INVALID_HANDLE_VALUE;
    return CloseHandle(host) ? 0 : -1;
  }

  // A handle of the run's own, so that closing the image leaves the
  // process's standard output open. WriteFile passes the bytes on as they
  // are: the text mode of the C library's stdout never sees them.
  dos_handle open_standard_output() override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = INVALID_HANDLE_VALUE;
    if (out == INVALID_HANDLE_VALUE || out == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return -1;
    return adopt(own);
  }

  // A console or a pipe counts as another file.
  bool is_standard_output(const char* name) override {
    opened_file out = standard_output_file();
    opened_file image = inspect(wide_of(name, narrow_call_code_page()));
    return out.ok && image.ok && identity_of(image.info) == identity_of(out.info);
  }

  void begin_run(const char* image_name) override {
    settle_console();
    console_.restart();
    host_listing_services::begin_run(image_name);
    image_known_ = false;
    if (*image_name == '\0') return;  // a run that writes no image
    opened_file image = names_standard_output(image_name) ? standard_output_file()
                                                          : inspect(wide_of(image_name, narrow_call_code_page()));
    image_known_ = image.ok && (image.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (image_known_) image_ = identity_of(image.info);
  }

  // On a console the figures go out in bursts, each written by the run
  // itself: the host has no threads of its own, and a burst takes a console
  // one write. Anywhere else the stream's own buffer takes them as they come.
  void show_progress_text(std::FILE* stream, const char* text, std::size_t length, bool last) override {
    if (stream != console_stream_) {
      settle_console();
      console_stream_ = stream;
      watched_ = _isatty(_fileno(stream)) != 0;
    }
    if (!watched_) return file_services::show_progress_text(stream, text, length, last);
    if (console_.hold(text, length, last)) write_held(true);
  }

  void settle_console() override {
    write_held(false);
    console_stream_ = nullptr;
  }

  void end_run() override { settle_console(); }

 private:
  void write_held(bool flush) {
    if (console_.held.empty()) return;
    std::fwrite(console_.held.data(), 1, console_.held.size(), console_stream_);
    if (flush) std::fflush(console_stream_);
    console_.held.clear();
  }

  dos_handle adopt(HANDLE host) {
    if (host == INVALID_HANDLE_VALUE) return -1;
    auto free_slot = std::find(handles_.begin(), handles_.end(), INVALID_HANDLE_VALUE);
    std::size_t slot = static_cast<std::size_t>(free_slot - handles_.begin());
    if (slot > static_cast<std::size_t>(INT16_MAX - first_handle)) {
      CloseHandle(host);
      return -1;
    }
    if (free_slot == handles_.end())
      handles_.push_back(host);
    else
      *free_slot = host;
    return static_cast<dos_handle>(first_handle + static_cast<int>(slot));
  }

  HANDLE host_handle(dos_handle handle) const {
    if (handle < first_handle || static_cast<std::size_t>(handle - first_handle) >= handles_.size())
      return INVALID_HANDLE_VALUE;
    return handles_[static_cast<std::size_t>(handle - first_handle)];
  }

  int read_listing(const char* pattern, host_listing& list) override {
    return read_entries(pattern, narrow_call_code_page(), list);
  }

  int read_held_listing(const char* pattern, host_listing& list) override {
    return read_entries(pattern, CP_UTF8, list);
  }

  // The directory read with the wide calls, the pattern and the names in
  // the code page given.
  int read_entries(const char* pattern, UINT code_page, host_listing& list) {
    const std::wstring directory = wide_of(list.directory, code_page);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide_of(pattern, code_page).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // A drive's root may hold nothing at all, not even '.' and '..'.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return dos_ok;
      return error == ERROR_ACCESS_DENIED ? dos_access_denied : dos_path_not_found;
    }
    do {
      host_entry entry;
      if (take_found(found, directory + found.cFileName, code_page, entry)) list.entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return dos_ok;
  }

  int look_up(const char* path, host_entry& entry) override {
    const UINT code_page = narrow_call_code_page();
    const std::wstring wide_path = wide_of(path, code_page);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide_path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_ACCESS_DENIED ? dos_access_denied : dos_file_not_found;
    FindClose(search);
    return take_found(found, wide_path, code_page, entry) ? dos_ok : dos_file_not_found;
  }

  // What a search found, as the scan is to see it; false for what it never
  // sees: a volume label, and the image. The entry's own path is given to
  // follow a reparse point and to tell the image. Names in UTF-8 are the
  // stage's, which must name every entry again by its path: a name that no
  // such path can carry is marked.
  bool take_found(const WIN32_FIND_DATAW& found, const std::wstring& path, UINT code_page, host_entry& entry) const {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (found.dwFileAttributes & 0x08) != 0)
      return false;  // a volume label
    entry = host_entry{};
    bool carried = narrow_of(found.cFileName, code_page, entry.name);
    narrow_of(found.cAlternateFileName, code_page, entry.short_name);
    if (code_page == CP_UTF8 && (!carried || !path_can_name(found.cFileName))) entry.fault = entry_fault::unusable_name;
    DWORD attributes = found.dwFileAttributes;
    FILETIME written = found.ftLastWriteTime;
    uint64_t size = size_of(found.nFileSizeHigh, found.nFileSizeLow);
    bool needs_identity = image_known_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !is_dot_entry(entry.name)) {
      opened_file target = inspect(path);
      if (target.ok) {
        attributes = (target.info.dwFileAttributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) |
                     (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        written = target.info.ftLastWriteTime;
        size = size_of(target.info.nFileSizeHigh, target.info.nFileSizeLow);
        if (needs_identity && identity_of(target.info) == image_) return false;
        needs_identity = false;
      } else {
        attributes |= FILE_ATTRIBUTE_SYSTEM;  // leads nowhere
      }
    }
    if (needs_identity) {
      opened_file file = inspect(path);
      if (file.ok && identity_of(file.info) == image_) return false;
    }
    entry.attribute = static_cast<uint8_t>(attributes & dos_attribute_bits);
    if ((entry.attribute & attr_directory) == 0) entry.size = size;
    pack_stamp(written, entry.date, entry.time);
    return true;
  }

  // The name a DOS program on Windows sees: the short name, else the name
  // itself when it is in 8.3 form; none for a long name without a short one.
  const std::string& search_name(const host_entry& entry) const override {
    static const std::string none;
    if (!entry.short_name.empty()) return entry.short_name;
    return is_dos_name(entry.name.c_str()) || is_dot_entry(entry.name) ? entry.name : none;
  }

  bool check_name(const host_listing& list, const host_entry& entry, const std::string& name) const override {
    if (!name.empty()) return true;
    refuse(entry.name.c_str(), "Name is not in 8.3 form and has no short name: %s%s", list.directory.c_str(),
           entry.name.c_str());
    return false;
  }

  std::vector<HANDLE> handles_;
  paced_console console_;
  std::FILE* console_stream_ = nullptr;  // the run's, once its first figure came
  bool watched_ = false;
  bool image_known_ = false;
  file_identity image_;
};

}  // namespace

host_listing_services& host_listing_file_services() {
  static win32_file_services services;
  return services;
}

file_services& host_file_services() { return host_listing_file_services(); }

// The C library's own buffering serves: the figures reach a console in
// bursts already.
void prepare_standard_output() {}
