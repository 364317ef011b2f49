// The stage on Windows: a stage directory is held by its path, and every
// entry is made with a call that fails when the name is taken already
// (CreateDirectory, CreateHardLink, CopyFile told not to overwrite,
// CREATE_NEW), so nothing already there is written through. Copies keep the
// attributes and the date of change, as CopyFile does; a hard link shares
// them with the source. Every path is in UTF-8 and goes to the wide calls.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stage_host.h"
#include "platform/win32/files.h"

namespace {

// A stage directory held: its path, and whether a file put in it failed.
struct held_directory {
  std::string path;  // empty once closed
  bool failed = false;
};

struct stage_host_state {
  std::string failure;
  std::vector<held_directory> directories;  // by stage_directory
  stage_outcome outcome;
  bool known = false;
  file_identity stage;
};
stage_host_state host;

std::wstring wide(const std::string& path) { return wide_of(path, CP_UTF8); }

bool failed() {
  DWORD error = GetLastError();
  wchar_t text[512] = {};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                sizeof text / sizeof text[0], nullptr);
  if (length == 0 || !narrow_of(text, CP_UTF8, host.failure)) host.failure = "error " + std::to_string(error);
  while (!host.failure.empty() && (host.failure.back() == '\n' || host.failure.back() == '\r' ||
                                   host.failure.back() == ' ' || host.failure.back() == '.'))
    host.failure.pop_back();
  return false;
}

// A path as CreateFile takes a directory: without its closing separator,
// unless that is all a drive's root has.
std::string without_separator(const std::string& path) {
  if (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path[path.size() - 2] != ':')
    return path.substr(0, path.size() - 1);
  return path;
}

bool identity_at(const std::string& path, file_identity& identity) {
  opened_file entry = inspect(wide(without_separator(path)));
  identity = identity_of(entry.info);
  return entry.ok;
}

// Gives the entry at path the date of change of the source directory.
bool take_date(const std::string& path, const std::string& dated_as) {
  opened_file source = inspect(wide(without_separator(dated_as)));
  if (!source.ok) return failed();
  FILETIME changed = source.info.ftLastWriteTime;
  HANDLE target = open_entry(wide(without_separator(path)), FILE_WRITE_ATTRIBUTES);
  if (target == INVALID_HANDLE_VALUE) return failed();
  bool set = SetFileTime(target, nullptr, nullptr, &changed) != 0 || failed();
  CloseHandle(target);
  return set;
}

bool is_empty_directory(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(wide(without_separator(path) + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool empty = true;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

// Where a hard link cannot be made but a copy can.
bool copy_instead(DWORD error) {
  return error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_TOO_MANY_LINKS || error == ERROR_ACCESS_DENIED;
}

stage_directory hold(const std::string& path) {
  host.directories.push_back({path, false});
  return static_cast<stage_directory>(host.directories.size() - 1);
}

held_directory& held(stage_directory directory) {
  static held_directory none;
  if (directory < 0 || static_cast<std::size_t>(directory) >= host.directories.size()) return none;
  return host.directories[static_cast<std::size_t>(directory)];
}

std::string entry_path(stage_directory directory, const char* name) { return held(directory).path + "\\" + name; }

// The file linked or copied; false, with the last error saying why.
bool put_one(const char* source, const std::string& path, bool copy) {
  const std::wstring from = wide(source);
  const std::wstring to = wide(path);
  std::string refused;
  if (!copy) {
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return ++host.outcome.linked, true;
    if (!copy_instead(GetLastError())) return false;
    failed();
    refused = host.failure;
  }
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return false;
  ++host.outcome.copied;
  if (refused.empty()) return true;
  auto& counts = host.outcome.refused;
  auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& r) { return r.first == refused; });
  if (found == counts.end())
    counts.emplace_back(refused, 1);
  else
    ++found->second;
  return true;
}

// The first failure is the one told, for the reason failed() took down.
void note_failure(const std::string& source, const std::string& place) {
  if (!host.outcome.failed_place.empty()) return;
  host.outcome.failed_source = source;
  host.outcome.failed_place = place;
  host.outcome.reason = host.failure;
}

}  // namespace

const std::string& stage_failure() { return host.failure; }

void end_stage() { host = stage_host_state{}; }

stage_directory open_stage(const char* path, stage_start& start) {
  end_stage();
  start = stage_start::failed;
  bool made = CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
  if (!made) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed(), -1;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return failed(), -1;
    }
    if (!is_empty_directory(path)) {
      start = stage_start::not_empty;
      return -1;
    }
  }
  host.known = identity_at(path, host.stage);
  start = stage_start::made;
  return hold(without_separator(path));
}

bool is_stage(const std::string& source_directory) {
  file_identity identity;
  return host.known && identity_at(source_directory, identity) && identity == host.stage;
}

directory_identity identity_of_directory(const std::string& path) {
  file_identity identity;
  if (!identity_at(path, identity)) return {};
  return {identity.volume, (static_cast<unsigned long long>(identity.index_high) << 32) | identity.index_low, true};
}

stage_directory make_stage_directory(stage_directory parent, const char* name) {
  std::string path = entry_path(parent, name);
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) return failed(), -1;
  return hold(path);
}

// Put at once: the run waits for each file.
void put_stage_file(const char* source, stage_directory directory, const char* name, bool copy) {
  held_directory& into = held(directory);
  if (into.failed) return;  // nothing after a file that could not be put
  std::string path = entry_path(directory, name);
  if (put_one(source, path, copy)) return;
  into.failed = true;
  failed();
  note_failure(source, path);
}

bool write_stage_file(stage_directory directory, const char* name, const std::string& contents,
                      const std::string& dated_as) {
  std::string path = entry_path(directory, name);
  HANDLE out = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return failed();
  DWORD put = 0;
  bool written = WriteFile(out, contents.data(), static_cast<DWORD>(contents.size()), &put, nullptr) != 0 &&
                 put == contents.size();
  if (!written) failed();
  bool closed = CloseHandle(out) != 0 || failed();
  return written && closed && (dated_as.empty() || take_date(path, dated_as));
}

// Every file is put at once, so only the file is left to remove.
bool remove_stage_file(stage_directory directory, const char* name) {
  if (!host.outcome.failed_place.empty()) return false;
  return DeleteFileA(entry_path(directory, name).c_str()) != 0 || failed();
}

// A console's Ctrl+C ends the process; the stage's mark stays.
const char* stage_stop_signal() { return nullptr; }

bool close_stage_directory(stage_directory directory, const std::string& dated_as) {
  held_directory& closed = held(directory);
  if (!take_date(closed.path, dated_as)) note_failure("", closed.path);
  closed = held_directory{};
  return host.outcome.failed_place.empty();
}

stage_outcome finish_stage() { return host.outcome; }

// A link whose target cannot be opened leads nowhere; every other entry
// that the searches pass over is a system file or a hidden or system
// directory, which torvex leaves out by its rules.
const char* why_not_staged(const std::string& path) {
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return nullptr;
  return inspect(wide(path)).ok ? nullptr : "link that leads nowhere";
}
