// What the Windows host's file services and its stage both ask of an entry:
// its identity (the volume and the file's index on it), read without access
// to its contents, following a reparse point.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

struct file_identity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const file_identity&) const = default;
};

struct opened_file {
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = false;
};

// An existing file or directory opened for `access` alone, sharing it with
// every other opener.
inline HANDLE open_entry(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

inline opened_file inspect(const std::string& path) {
  opened_file result;
  HANDLE handle = open_entry(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return result;
  result.ok = GetFileInformationByHandle(handle, &result.info) != 0;
  CloseHandle(handle);
  return result;
}

inline file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
