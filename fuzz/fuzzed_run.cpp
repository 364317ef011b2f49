#include "fuzzed_run.h"

#include <unistd.h>

#include <cstdlib>

#include "base/dos_name.h"

namespace {

constexpr int deepest = 10;                 // past the tool's limit of 8 levels
constexpr std::size_t most_entries = 120;
constexpr std::size_t most_content = 200000;  // bytes over all files
constexpr char stamp_name[] = "~Y$'KOR$.3K&";

std::string argument(FuzzedDataProvider& in, std::size_t most) {
  std::string text = in.ConsumeRandomLengthString(most);
  for (char& c : text)
    if (c == '\0') c = ' ';  // an argument cannot hold a NUL
  return text;
}

}  // namespace

fuzzed_command take_command(FuzzedDataProvider& in) {
  fuzzed_command command;
  const auto flags = in.ConsumeIntegral<uint8_t>();
  std::vector<std::string> options;
  if (flags & 0x01) options.push_back("-q");
  if (flags & 0x02) options.push_back("-v");
  if (flags & 0x04) options.push_back("-p");
  if (flags & 0x08) options.push_back("-m");
  command.punctuation = (flags & 0x08) != 0;
  if (flags & 0x10) {
    command.size_given = true;
    command.size_megabytes = in.ConsumeIntegralInRange<uint32_t>(0, 1000);
    std::string number = std::to_string(command.size_megabytes);
    if (flags & 0x40) {
      options.push_back("-s" + number);
    } else {
      options.push_back("-s");
      options.push_back(number);
    }
  }
  command.words = {"torvex"};
  const std::vector<std::string> triple = {"src", argument(in, 40), "IMG"};
  if (flags & 0x20) {
    command.words.insert(command.words.end(), triple.begin(), triple.end());
    command.words.insert(command.words.end(), options.begin(), options.end());
  } else {
    command.words.insert(command.words.end(), options.begin(), options.end());
    command.words.insert(command.words.end(), triple.begin(), triple.end());
  }
  if (flags & 0x80) command.words.push_back(argument(in, 12));

  command.fault = in.ConsumeIntegralInRange<int>(0, 15);
  command.fault_where = in.ConsumeIntegral<uint32_t>();
  command.fault_amount = in.ConsumeIntegral<uint32_t>();
  return command;
}

void tree_maker::make(const std::string& path, int level, const std::string& iso_path, bool taken) {
  std::set<std::string> names;  // one directory never holds two names equal but for case
  const int count = level >= deepest ? 0 : in_.ConsumeIntegralInRange<int>(0, 7);
  for (int i = 0; i < count && made_.size() < most_entries && in_.remaining_bytes() > 0; ++i) {
    const int kind_byte = in_.ConsumeIntegralInRange<int>(0, 15);
    std::string name = kind_byte == 15 ? std::string(stamp_name) : make_name();
    if (!names.insert(dos_folded(name)).second) continue;
    auto attribute = static_cast<uint8_t>(in_.ConsumeBool() ? in_.ConsumeIntegral<uint8_t>() & 0x3f : 0);
    const auto date = in_.ConsumeIntegral<uint16_t>();
    const auto time = in_.ConsumeIntegral<uint16_t>();
    const std::string child = path + "/" + name;
    if (kind_byte >= 10 && kind_byte <= 13) {  // a directory
      attribute = static_cast<uint8_t>(attribute | attr_directory);
      services_.add_directory(child, attribute, date, time);
      made_.push_back({child, kind::directory, attribute, date, time, {}});
      const bool child_taken = taken && mask_selects(attr_directory, attribute);
      const std::string child_iso = iso_path + dos_folded(name);
      if (child_taken) expected_[child_iso] = directory_mark;
      make(child, level + 1, child_iso + "/", child_taken);
    } else if (kind_byte == 14) {  // neither file nor directory to the reader
      services_.add_bare_entry(child, attribute, date, time);
      made_.push_back({child, kind::bare, attribute, date, time, {}});
    } else {
      attribute = static_cast<uint8_t>(attribute & ~attr_directory);
      std::string contents = make_contents();
      services_.add_file(child, contents, attribute, date, time);
      made_.push_back({child, kind::file, attribute, date, time, contents});
      files_.emplace_back(child, contents);
      if (taken && mask_selects(attr_hidden, attribute) && dos_folded(name) != stamp_name) {
        std::string id = dos_folded(name);
        expected_[iso_path + id + ";1"] = contents;
      }
    }
  }
}

void tree_maker::make_again(memory_file_services& services,
                            const std::function<bool(const std::string&)>& kept_out) const {
  services.add_directory("src");
  std::vector<std::string> left;  // each entry kept out, with its separator
  for (const made_entry& entry : made_) {
    bool beneath = false;
    for (const std::string& top : left) beneath = beneath || entry.path.compare(0, top.size(), top) == 0;
    if (beneath) continue;
    if (kept_out(entry.path)) {
      left.push_back(entry.path + "/");
      continue;
    }
    switch (entry.what) {
      case kind::directory: services.add_directory(entry.path, entry.attribute, entry.date, entry.time); break;
      case kind::bare: services.add_bare_entry(entry.path, entry.attribute, entry.date, entry.time); break;
      case kind::file: services.add_file(entry.path, entry.contents, entry.attribute, entry.date, entry.time); break;
    }
  }
}

std::set<std::string> tree_maker::paths() const {
  std::set<std::string> all;
  for (const made_entry& entry : made_) all.insert(entry.path);
  return all;
}

// Mostly plain letters and digits, so that many runs get past the naming
// rules, and any other byte that an 8.3 name can hold.
char tree_maker::name_byte() {
  const auto b = in_.ConsumeIntegral<uint8_t>();
  static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_abcdefghijklmnopqrstuvwxyz";
  if (b < 200) return plain[b % (sizeof plain - 1)];
  const auto raw = static_cast<char>(in_.ConsumeIntegral<uint8_t>());
  return raw == '\0' || raw == '.' || raw == '/' ? '~' : raw;
}

std::string tree_maker::make_name() {
  std::string name;
  const int base = in_.ConsumeIntegralInRange<int>(1, 8);
  for (int i = 0; i < base; ++i) name += name_byte();
  const int ext = in_.ConsumeIntegralInRange<int>(0, 3);
  if (ext > 0) name += '.';
  for (int i = 0; i < ext; ++i) name += name_byte();
  return name;
}

std::string tree_maker::make_contents() {
  std::size_t length = 0;
  switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: length = 0; break;
    case 1: length = in_.ConsumeIntegralInRange<std::size_t>(1, 4096); break;
    case 2: length = in_.ConsumeIntegralInRange<std::size_t>(1, 70000); break;
    default: length = 2048 * in_.ConsumeIntegralInRange<std::size_t>(1, 9); break;  // whole sectors
  }
  if (length > most_content - content_) length = most_content - content_;
  content_ += length;
  const auto seed = in_.ConsumeIntegral<uint8_t>();
  std::string contents(length, '\0');
  for (std::size_t i = 0; i < length; ++i) contents[i] = static_cast<char>((i * 31 + i / 2048 + seed) & 0xff);
  return contents;
}

std::string take_text(std::FILE* stream) {
  std::fflush(stream);
  std::string text;
  std::rewind(stream);
  char chunk[1024];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
  std::rewind(stream);
  if (::ftruncate(::fileno(stream), 0) != 0) {
    std::fputs("fuzz target: cannot empty a captured stream\n", stderr);
    std::abort();
  }
  return text;
}
