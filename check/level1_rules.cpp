#include "check/level1_rules.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/dos_name.h"
#include "check/findings.h"

namespace {

bool is_d_character(unsigned char c) { return is_name_byte(c, false); }

// "'!' and '-'"
std::string quoted(const std::set<unsigned char>& bytes) {
  std::string listed;
  std::size_t i = 0;
  for (unsigned char c : bytes) {
    if (i > 0) listed += i + 1 == bytes.size() ? " and " : ", ";
    listed += '\'';
    listed += static_cast<char>(c);
    listed += '\'';
    ++i;
  }
  return listed;
}

// "identifier holds '!' and '-', which are not d-characters"
rule_finding bytes_finding(const std::set<unsigned char>& bytes, bool punctuation) {
  return {"identifier holds " + quoted(bytes) +
              (bytes.size() == 1 ? ", which is not a d-character" : ", which are not d-characters"),
          false, punctuation};
}

// What in a name or extension is not a d-character, one finding per kind:
// the space, lower case, the bytes that DOS takes in a name, which torvex -m
// may write, and the others.
void character_findings(const std::string& part, std::vector<rule_finding>& out) {
  bool space = false, lower = false;
  std::set<unsigned char> punctuation, others;
  for (unsigned char c : part) {
    if (is_d_character(c)) continue;
    if (c == ' ')
      space = true;
    else if (c >= 'a' && c <= 'z')
      lower = true;
    else
      (is_dos_name_byte(c) ? punctuation : others).insert(c);
  }
  if (space) out.push_back({"identifier holds a space, which DOS cannot name"});
  if (lower) out.push_back({"identifier holds lower-case letters, which are not d-characters"});
  if (!punctuation.empty()) out.push_back(bytes_finding(punctuation, true));
  if (!others.empty()) out.push_back(bytes_finding(others, false));
}

// "CON is the name of a DOS device, which DOS opens in place of the file"
std::string device_problem(const std::string& name, bool directory) {
  std::string base = dos_reading(name);
  base = base.substr(0, base.find('.'));
  return base + " is the name of a DOS device, which DOS opens in place of the " +
         (directory ? "directory" : "file");
}

void length_findings(const std::string& name, const std::string& extension, std::vector<rule_finding>& out) {
  if (name.size() > longest_base)
    out.push_back({"name has " + std::to_string(name.size()) + " characters, Level 1 and DOS allow " +
                   std::to_string(longest_base)});
  if (extension.size() > longest_extension)
    out.push_back({"extension has " + std::to_string(extension.size()) + " characters, Level 1 and DOS allow " +
                   std::to_string(longest_extension)});
}

bool leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in(unsigned month, unsigned year) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

bool valid_date(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in(month, year) && hour < 24 && minute < 60 &&
         second < 60;
}

// GMT offsets in 15-minute steps, from -12 hours to +13.
bool valid_offset(uint8_t byte) {
  int offset = static_cast<int8_t>(byte);
  return offset >= -48 && offset <= 52;
}

}  // namespace

std::string without_version(const std::string& identifier) {
  std::size_t semicolon = identifier.rfind(';');
  return semicolon == std::string::npos ? identifier : identifier.substr(0, semicolon);
}

std::vector<std::string> dos_name_problems(const std::string& name, const std::string& extension, bool directory,
                                           bool punctuation) {
  std::vector<std::string> out;
  const std::string whole = extension.empty() ? name : name + "." + extension;
  if (is_dos_device_name(whole)) out.push_back(device_problem(whole, directory));
  if (!punctuation) return out;
  bool space = false;
  std::set<unsigned char> others;
  for (unsigned char c : name + extension) {
    if (c == ' ')
      space = true;
    else if (!is_dos_name_byte(c))
      others.insert(c);
  }
  if (space) out.push_back("name holds a space, which DOS cannot name");
  if (!others.empty()) out.push_back("name holds " + quoted(others) + ", which DOS does not take in a name");
  return out;
}

std::string dos_readings::met_before(const std::string& name, const std::string& extension, const std::string& where) {
  const std::string read = dos_reading(extension.empty() ? name : name + "." + extension);
  const std::size_t dot = read.find('.');
  const std::string base = read.substr(0, dot);
  const std::string read_extension = dot == std::string::npos ? "" : read.substr(dot + 1);
  if (base != base_) {
    base_ = base;
    places_.clear();
  }
  auto [at, added] = places_.emplace(read_extension, where);
  return added ? std::string() : at->second;
}

std::string read_as_one_problem(const std::string& other) {
  return "DOS reads it as " + other + ", another entry's name; one of the two cannot be opened";
}

std::vector<rule_finding> identifier_findings(const std::string& identifier, bool directory) {
  std::vector<rule_finding> out;
  const std::string name_and_extension = without_version(identifier);
  if (is_dos_device_name(name_and_extension)) out.push_back({device_problem(name_and_extension, directory)});
  if (directory) {
    if (identifier.find('.') != std::string::npos) out.push_back({"directory identifier holds a full stop"});
    std::string name = identifier;
    std::erase(name, '.');  // told above
    character_findings(name, out);
    length_findings(name, "", out);
    return out;
  }
  std::size_t semicolon = identifier.rfind(';');
  std::string base = identifier.substr(0, semicolon);
  if (semicolon == std::string::npos)
    out.push_back({"file identifier has no version ;1"});
  else if (identifier.substr(semicolon + 1) != "1")
    out.push_back({"file identifier has the version ;" + identifier.substr(semicolon + 1) +
                   ", where DOS looks for ;1"});
  std::size_t dot = base.find('.');
  std::string name = base.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : base.substr(dot + 1);
  if (extension.find('.') != std::string::npos) {
    out.push_back({"identifier holds more than one full stop"});
    std::erase(extension, '.');
  }
  if (dot == std::string::npos)
    out.push_back({"no full stop before the version (NAME;1 for NAME.;1); readers take it", true});
  if (name.empty() && extension.empty()) out.push_back({"identifier has neither name nor extension"});
  character_findings(name + extension, out);
  length_findings(name, extension, out);
  return out;
}

bool record_date_unset(const uint8_t date[7]) {
  return date[1] == 0 && date[2] == 0 && date[3] == 0 && date[4] == 0 && date[5] == 0;
}

std::string gmt_offset_text(uint8_t offset) {
  const int minutes = static_cast<int8_t>(offset) * 15;
  if (minutes == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, " %c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                std::abs(minutes) % 60);
  return text;
}

std::string record_date_text(const uint8_t date[7]) {
  if (record_date_unset(date)) return "not set";
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1900u + date[0], unsigned{date[1]},
                unsigned{date[2]}, unsigned{date[3]}, unsigned{date[4]}, unsigned{date[5]});
  return text + gmt_offset_text(date[6]);
}

std::vector<rule_finding> record_date_findings(const uint8_t date[7]) {
  std::vector<rule_finding> out;
  if (record_date_unset(date)) {
    out.push_back({"recording date not set (month and day are zero); readers show their own", true});
    return out;
  }
  unsigned year = 1900u + date[0];
  if (!valid_date(year, date[1], date[2], date[3], date[4], date[5]) || !valid_offset(date[6]))
    out.push_back({"recording date " + record_date_text(date) + " is not a date"});
  return out;
}

std::string descriptor_date_problem(const uint8_t date[17]) {
  bool digits = true, zero = true;
  for (int i = 0; i < 16; ++i) {
    if (date[i] < '0' || date[i] > '9') digits = false;
    if (date[i] != '0') zero = false;
  }
  if (digits && zero && date[16] == 0) return {};
  auto number = [&](int from, int length) {
    unsigned value = 0;
    for (int i = from; i < from + length; ++i) value = value * 10 + static_cast<unsigned>(date[i] - '0');
    return value;
  };
  if (digits && number(0, 4) >= 1 &&
      valid_date(number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2)) &&
      valid_offset(date[16]))
    return {};
  std::string text = "\"";
  text.append(reinterpret_cast<const char*>(date), 16);
  return text + "\"" + gmt_offset_text(date[16]) + " is neither a date nor \"not specified\"";
}
