// What the Windows host's file services and its stage both ask of an entry:
// its identity (the volume and the file's index on it), read without access
// to its contents, following a reparse point; and names between the wide
// form of the host's calls and the narrow form that the programs hold.
// torvex and torvex-check hold their paths in the code page of the narrow
// calls (CreateFileA), as the C library's arguments come; torvex-stage holds
// every path in UTF-8, as the POSIX host holds names, so that one tree gets
// one stage on both.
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

// The code page in which the narrow calls take and give names.
inline UINT narrow_call_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

inline std::wstring wide_of(const std::string& text, UINT code_page) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The wide text in the code page; false when UTF-8 cannot carry it (half
// of a surrogate pair), the text then holding U+FFFD in its place, to be
// shown.
inline bool narrow_of(const wchar_t* text, UINT code_page, std::string& narrow) {
  narrow.clear();
  if (*text == L'\0') return true;
  bool whole = true;
  DWORD flags = code_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
  int length = WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, nullptr, nullptr);
  if (length == 0) {
    whole = false;
    flags = 0;
    length = WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, nullptr, nullptr);
    if (length == 0) return false;
  }
  narrow.resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(code_page, flags, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.pop_back();  // the terminating NUL
  return whole;
}

// An existing file or directory opened for `access` alone, sharing it with
// every other opener.
inline HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

inline opened_file inspect(const std::wstring& path) {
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
