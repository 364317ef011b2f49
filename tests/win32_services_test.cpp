// The Windows file services against a real directory tree: the DOS search
// selection by attributes, short names, packed local stamps, the 4 GiB
// refusal, the handle table, creating over an existing image, and the image
// left out of its own tree; and the drive-letter completion of the source
// path with the backslash trace.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/source_path.h"
#include "platform/file_services.h"
#include "support/run_capture.h"

namespace {

struct found_entry {
  uint8_t attribute;
  uint16_t date;
  uint16_t time;
  uint32_t size;
};

uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A fresh directory under the temporary folder, removed with all it holds.
class win32_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    char unique[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(temp, "tvx", 0, unique), 0u);
    DeleteFileA(unique);
    root_ = unique;
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  }

  void TearDown() override { remove_tree(root_); }

  std::string path(const std::string& relative) const { return root_ + "\\" + relative; }

  void make_dir(const std::string& relative, DWORD attributes = 0) {
    ASSERT_TRUE(CreateDirectoryA(path(relative).c_str(), nullptr)) << relative;
    if (attributes != 0) {
      ASSERT_TRUE(SetFileAttributesA(path(relative).c_str(), attributes));
    }
  }

  void make_file(const std::string& relative, const std::string& contents, DWORD attributes = 0) {
    HANDLE file = CreateFileA(path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << relative;
    DWORD put = 0;
    if (!contents.empty()) WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &put, nullptr);
    CloseHandle(file);
    ASSERT_EQ(put, contents.size());
    if (attributes != 0) {
      ASSERT_TRUE(SetFileAttributesA(path(relative).c_str(), attributes));
    }
  }

  // Sets the last change to this local time.
  void set_local_time(const std::string& relative, int year, int month, int day, int hour, int minute,
                      int second) {
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME local_time{};
    FILETIME universal{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &local_time));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local_time, &universal));
    HANDLE file = CreateFileA(path(relative).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &universal));
    CloseHandle(file);
  }

  // Every entry that one search yields, by name, through the host services.
  std::map<std::string, found_entry> search(const std::string& directory, uint8_t mask, int* first_result = nullptr) {
    std::map<std::string, found_entry> entries;
    search_record record;
    std::string pattern = directory + "\\*.*";
    int result = host_file_services().find_first(pattern.c_str(), mask, record);
    if (first_result != nullptr) *first_result = result;
    while (result == dos_ok) {
      EXPECT_EQ(entries.count(record.name), 0u) << record.name;
      entries[record.name] = {record.attribute, record.date, record.time, record.size};
      result = host_file_services().find_next(record);
    }
    if (first_result == nullptr) {
      EXPECT_EQ(result, dos_no_more_files);
    }
    return entries;
  }

  static std::set<std::string> names_of(const std::map<std::string, found_entry>& entries) {
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.first);
    return names;
  }

  static void remove_tree(const std::string& directory) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string full = directory + "\\" + name;
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(full);
        else
          DeleteFileA(full.c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    SetFileAttributesA(directory.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(directory.c_str());
  }

  static std::string read_whole(const std::string& name) {
    std::string bytes;
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
  }

  std::string root_;
};

// The records of the image's root directory: name (without ";1") -> flags.
std::map<std::string, uint8_t> root_flags(const std::string& image) {
  std::map<std::string, uint8_t> flags;
  auto le32 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(image[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(image[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(image[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(image[at + 3])) << 24;
  };
  constexpr std::size_t pvd = 16 * 2048;
  if (image.size() < pvd + 2048) return flags;
  std::size_t at = std::size_t{le32(pvd + 156 + 2)} * 2048;
  std::size_t end = at + le32(pvd + 156 + 10);
  if (end > image.size()) return flags;
  while (at < end) {
    auto length = static_cast<uint8_t>(image[at]);
    if (length == 0) {  // the rest of this sector is padding
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    auto name_length = static_cast<uint8_t>(image[at + 32]);
    std::string name = image.substr(at + 33, name_length);
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
    if (name_length > 1 || (name[0] != '\0' && name[0] != '\1')) flags[name] = static_cast<uint8_t>(image[at + 25]);
    at += length;
  }
  return flags;
}

TEST_F(win32_tree, the_attribute_mask_selects_as_a_dos_search_does) {
  make_dir("SUB");
  make_file("PLAIN.TXT", "p");
  make_file("READONLY.TXT", "r", FILE_ATTRIBUTE_READONLY);
  make_file("ARCHIVE.TXT", "a", FILE_ATTRIBUTE_ARCHIVE);
  make_file("HIDDEN.TXT", "h", FILE_ATTRIBUTE_HIDDEN);
  make_file("SYSTEM.TXT", "s", FILE_ATTRIBUTE_SYSTEM);
  make_file("BOTH.TXT", "b", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  make_dir("SUB\\DIR");
  make_dir("SUB\\HIDDIR", FILE_ATTRIBUTE_HIDDEN);
  make_dir("SUB\\SYSDIR", FILE_ATTRIBUTE_SYSTEM);
  make_file("SUB\\FILE.TXT", "f");

  auto files = search(root_, attr_hidden);
  EXPECT_EQ(names_of(files), (std::set<std::string>{"PLAIN.TXT", "READONLY.TXT", "ARCHIVE.TXT", "HIDDEN.TXT"}));
  EXPECT_EQ(files["HIDDEN.TXT"].attribute & (attr_hidden | attr_system | attr_directory), attr_hidden);
  EXPECT_EQ(files["READONLY.TXT"].attribute & attr_read_only, attr_read_only);
  EXPECT_EQ(files["PLAIN.TXT"].size, 1u);

  auto directories = search(path("SUB"), attr_directory);
  EXPECT_EQ(names_of(directories), (std::set<std::string>{".", "..", "DIR", "FILE.TXT"}));
  EXPECT_EQ(directories["DIR"].attribute & attr_directory, attr_directory);
  EXPECT_EQ(directories["DIR"].size, 0u);

  auto everything = search(path("SUB"), attr_hidden | attr_system | attr_directory);
  EXPECT_EQ(names_of(everything), (std::set<std::string>{".", "..", "DIR", "HIDDIR", "SYSDIR", "FILE.TXT"}));
}

TEST_F(win32_tree, searches_that_cannot_start_report_why) {
  make_file("FILE.TXT", "x");
  make_dir("EMPTY");
  int result = -1;
  search(path("MISSING"), attr_hidden, &result);
  EXPECT_EQ(result, dos_path_not_found);
  search(path("FILE.TXT"), attr_hidden, &result);
  EXPECT_EQ(result, dos_path_not_found);
  EXPECT_TRUE(search(path("EMPTY"), attr_hidden, &result).empty());
  EXPECT_EQ(result, dos_no_more_files);
}

TEST_F(win32_tree, stamps_are_packed_local_times_held_to_the_dos_years) {
  struct stamp_case {
    const char* name;
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  const stamp_case cases[] = {
      {"PLAIN.TXT", 2001, 2, 3, 4, 5, 6, dos_date(2001, 2, 3), dos_time(4, 5, 6)},
      {"ODD.TXT", 1999, 12, 31, 23, 59, 59, dos_date(1999, 12, 31), dos_time(23, 59, 58)},
      {"FIRST.TXT", 1980, 1, 1, 0, 0, 0, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {"EARLY.TXT", 1975, 6, 15, 12, 0, 0, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {"LAST.TXT", 2107, 12, 31, 23, 59, 58, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {"LATE.TXT", 2110, 3, 1, 8, 0, 0, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
  };
  for (const stamp_case& c : cases) {
    make_file(c.name, "x");
    set_local_time(c.name, c.year, c.month, c.day, c.hour, c.minute, c.second);
  }
  auto files = search(root_, attr_hidden);
  for (const stamp_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(files.count(c.name), 1u);
    EXPECT_EQ(files[c.name].date, c.date);
    EXPECT_EQ(files[c.name].time, c.time);
  }
}

// The source directory's own entry, as the scan asks for it: "DIR\." names
// DIR itself, with its date; a drive's root has no entry of its own.
TEST_F(win32_tree, a_pattern_without_wildcards_names_one_entry) {
  make_dir("A long source name");
  make_file("A long source name\\A.TXT", "a");
  set_local_time("A long source name", 2002, 3, 4, 5, 6, 9);
  search_record record;
  ASSERT_EQ(host_file_services().find_first((path("A long source name") + "\\.").c_str(), attr_directory, record),
            dos_ok);
  EXPECT_NE(record.attribute & attr_directory, 0);
  EXPECT_EQ(record.date, dos_date(2002, 3, 4));
  EXPECT_EQ(record.time, dos_time(5, 6, 8));
  EXPECT_EQ(host_file_services().find_next(record), dos_no_more_files);

  std::string drive_root = root_.substr(0, 2) + "\\.";
  EXPECT_NE(host_file_services().find_first(drive_root.c_str(), attr_directory, record), dos_ok) << drive_root;

  // A whole run dates the root record so, whatever the source's own attributes.
  make_dir("HIDDEN", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  set_local_time("HIDDEN", 2002, 3, 4, 5, 6, 9);
  for (const char* source : {"A long source name", "HIDDEN"}) {
    SCOPED_TRACE(source);
    std::string image = path("IMG.ISO");
    run_result result = run_tool({"-q", "-m", path(source), "LABEL", image}, nullptr);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string bytes = read_whole(image);
    ASSERT_GE(bytes.size(), 17u * 2048);
    EXPECT_EQ(bytes.substr(16 * 2048 + 156 + 18, 7), std::string("\x66\x03\x04\x05\x06\x08\x00", 7));
  }
}

TEST_F(win32_tree, a_long_name_is_seen_under_its_short_name) {
  make_file("A long name.text", "long");
  make_file("lower.txt", "low");
  make_file("Another system one.bin", "s", FILE_ATTRIBUTE_SYSTEM);
  WIN32_FIND_DATAA found;
  HANDLE probe = FindFirstFileA(path("A long name.text").c_str(), &found);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  FindClose(probe);
  std::string short_name = found.cAlternateFileName;

  if (short_name.empty()) {  // the volume keeps no short names
    run_result run = run_tool({"-q", root_, "CD", path("NO.ISO")}, nullptr);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Name is not in 8.3 form and has no short name: " + root_ + "\\A long name.text\n");
    return;
  }
  auto files = search(root_, attr_hidden);
  EXPECT_EQ(names_of(files), (std::set<std::string>{short_name, "lower.txt"}));
  EXPECT_EQ(files[short_name].size, 4u);

  // Whether the short name passes is the naming rule's business; with -m it
  // enters the volume as it is, and the name already in 8.3 form as itself.
  std::string image_name = path("OUT.ISO");
  run_result run = run_tool({"-q", "-m", root_, "CD", image_name}, nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  auto flags = root_flags(read_whole(image_name));
  EXPECT_EQ(flags.count(short_name), 1u) << short_name;
  EXPECT_EQ(flags.count("LOWER.TXT"), 1u);
  EXPECT_EQ(flags.size(), 2u);
}

// The searches take their patterns and yield names in the code page of the
// narrow calls, as FindFirstFileA does, whatever the names hold: a DOS
// program on Windows sees no other.
TEST_F(win32_tree, names_are_taken_and_yielded_as_the_narrow_calls_give_them) {
  const std::wstring directory = std::wstring(root_.begin(), root_.end()) + L"\\caf\x00E9 dir";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  const wchar_t* names[] = {L"caf\x00E9.txt", L"NA\x00CFVE.TXT", L"\x65E5\x672C\x8A9E.txt", L"\xD83D\xDE00 smile.txt"};
  for (const wchar_t* name : names) {
    HANDLE file = CreateFileW((directory + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  // What the narrow calls give: the directory's name, and each name a DOS
  // program sees in it.
  auto narrow_names = [](const std::string& pattern) {
    std::vector<WIN32_FIND_DATAA> found;
    WIN32_FIND_DATAA next;
    HANDLE probe = FindFirstFileA(pattern.c_str(), &next);
    if (probe == INVALID_HANDLE_VALUE) return found;
    do
      if (std::strcmp(next.cFileName, ".") != 0 && std::strcmp(next.cFileName, "..") != 0) found.push_back(next);
    while (FindNextFileA(probe, &next));
    FindClose(probe);
    return found;
  };
  std::vector<WIN32_FIND_DATAA> in_root = narrow_names(path("caf*"));
  ASSERT_EQ(in_root.size(), 1u);
  const std::string narrow_directory = path(in_root[0].cFileName);
  std::set<std::string> expected;
  for (const WIN32_FIND_DATAA& found : narrow_names(narrow_directory + "\\*"))
    expected.insert(found.cAlternateFileName[0] != '\0' ? found.cAlternateFileName : found.cFileName);
  ASSERT_EQ(expected.size(), std::size(names));
  EXPECT_EQ(names_of(search(narrow_directory, attr_hidden)), expected);
}

TEST_F(win32_tree, hidden_files_enter_with_flags_1_and_system_entries_stay_out) {
  std::string source = path("SRC");
  make_dir("SRC");
  make_file("SRC\\PLAIN.TXT", "plain");
  make_file("SRC\\HIDDEN.TXT", "hidden", FILE_ATTRIBUTE_HIDDEN);
  make_file("SRC\\SYSTEM.TXT", "system", FILE_ATTRIBUTE_SYSTEM);
  make_dir("SRC\\DOCS");
  make_dir("SRC\\HIDDIR", FILE_ATTRIBUTE_HIDDEN);
  make_file("SRC\\HIDDIR\\INSIDE.TXT", "i");
  std::string image_name = path("OUT.ISO");
  run_result run = run_tool({"-q", source, "CD", image_name}, nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  auto flags = root_flags(read_whole(image_name));
  EXPECT_EQ(flags, (std::map<std::string, uint8_t>{{"PLAIN.TXT", 0}, {"HIDDEN.TXT", 1}, {"DOCS", 2}}));
}

TEST_F(win32_tree, files_of_4_gib_or_more_are_refused) {
  auto sized = [&](const char* name, uint64_t size) {
    make_file(name, "");
    HANDLE file = CreateFileA(path(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
  };
  make_dir("FITS");
  sized("FITS\\LARGEST.BIN", (uint64_t{1} << 32) - 1);
  auto files = search(path("FITS"), attr_hidden);
  EXPECT_EQ(files["LARGEST.BIN"].size, 0xFFFFFFFFu);

  make_dir("BIG");
  sized("BIG\\FOUR.BIN", uint64_t{1} << 32);
  run_result run = run_tool({"-q", path("BIG"), "CD", path("OUT.ISO")}, nullptr);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "File is 4 GiB or larger: " + path("BIG") + "\\FOUR.BIN\n");
}

TEST_F(win32_tree, handles_are_small_numbers_that_come_back_after_close) {
  make_file("DATA.BIN", "0123456789");
  file_services& services = host_file_services();
  dos_handle first = services.open_read(path("DATA.BIN").c_str());
  dos_handle second = services.open_read(path("DATA.BIN").c_str());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_LT(first, 64);
  EXPECT_LT(second, 64);

  uint8_t buffer[16] = {};
  EXPECT_EQ(services.read_handle(first, buffer, 4), 4);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
  EXPECT_EQ(services.read_handle(first, buffer, 16), 6);  // short only at the end
  EXPECT_EQ(services.read_handle(first, buffer, 16), 0);

  EXPECT_EQ(services.close_handle(first), 0);
  EXPECT_EQ(services.close_handle(first), -1);  // no longer open
  EXPECT_EQ(services.read_handle(first, buffer, 4), -1);
  dos_handle third = services.open_read(path("DATA.BIN").c_str());
  EXPECT_EQ(third, first);  // the freed slot is taken again
  EXPECT_EQ(services.close_handle(third), 0);
  EXPECT_EQ(services.close_handle(second), 0);

  EXPECT_LT(services.open_read(path("MISSING.BIN").c_str()), 0);
  EXPECT_EQ(services.close_handle(-1), -1);
  EXPECT_EQ(services.close_handle(4), -1);
  EXPECT_EQ(services.write_handle(1234, buffer, 1), -1);
}

TEST_F(win32_tree, create_file_cuts_an_existing_file_and_opens_a_device) {
  file_services& services = host_file_services();
  const std::string cases[] = {"PLAIN.ISO", "HIDDEN.ISO"};
  make_file("PLAIN.ISO", std::string(100, 'x'));
  make_file("HIDDEN.ISO", std::string(100, 'x'), FILE_ATTRIBUTE_HIDDEN);
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    dos_handle handle = services.create_file(path(name).c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(services.write_handle(handle, reinterpret_cast<const uint8_t*>("new"), 3), 3);
    EXPECT_EQ(services.close_handle(handle), 0);
    EXPECT_EQ(read_whole(path(name)), "new");
  }

  dos_handle device = services.create_file("NUL");
  ASSERT_GE(device, 0);
  EXPECT_EQ(services.write_handle(device, reinterpret_cast<const uint8_t*>("gone"), 4), 4);
  EXPECT_EQ(services.close_handle(device), 0);

  EXPECT_LT(services.create_file(path("NO\\SUCH\\DIR.ISO").c_str()), 0);
}

TEST_F(win32_tree, an_image_inside_its_source_tree_is_left_out_when_made_again) {
  make_file("README.TXT", "read me");
  make_dir("DOCS");
  make_file("DOCS\\A.TXT", "a");
  std::string image_name = path("DOCS\\CD.ISO");
  run_result first = run_tool({"-q", root_, "CD", image_name}, nullptr);
  ASSERT_EQ(first.status, 0) << first.err;
  std::string first_image = read_whole(image_name);
  run_result again = run_tool({"-q", root_, "CD", image_name}, nullptr);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_whole(image_name), first_image);

  // Named another way, through the short form of its directory, it is the
  // same file all the same.
  run_result dotted = run_tool({"-q", root_, "CD", path("DOCS\\.\\CD.ISO")}, nullptr);
  ASSERT_EQ(dotted.status, 0) << dotted.err;
  EXPECT_EQ(read_whole(image_name), first_image);
}

TEST_F(win32_tree, the_trace_shows_backslash_paths) {
  make_dir("CD");
  make_file("CD\\README.TXT", "r");
  make_dir("CD\\DOCS");
  make_file("CD\\DOCS\\A.TXT", "a");
  std::string source = path("CD");
  run_result run = run_tool({"-v", source, "CD", path("OUT.ISO")}, nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected = "1: file " + source + "\\README.TXT\n" + "2: directory " + source + "\\DOCS\\\n" +
                         "2: file " + source + "\\DOCS\\A.TXT\n";
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
}

TEST(win32_source_path, completion_follows_the_drive_forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:", "C:.\\"}, {"C:\\", "C:\\"}, {"D:\\CD", "D:\\CD\\"}, {".", ".\\"}, {"\\\\server\\share", "\\\\server\\share\\"},
  };
  for (const auto& [argument, prepared] : cases) {
    SCOPED_TRACE(argument);
    std::strcpy(path_buffer, argument);
    prepare_source_path();
    EXPECT_STREQ(path_buffer, prepared);
    EXPECT_EQ(path_end, path_buffer + std::strlen(prepared));
  }
}

}  // namespace
