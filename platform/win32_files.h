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

inline opened_file inspect(const std::string& path) {
  opened_file result;
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return result;
  result.ok = GetFileInformationByHandle(handle, &result.info) != 0;
  CloseHandle(handle);
  return result;
}

inline file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
