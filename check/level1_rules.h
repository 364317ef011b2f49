// The rules that a Level 1 volume keeps and that DOS needs to name every
// entry: 8.3 identifiers of d-characters, files with the version ;1, names
// that DOS opens as the entry's and reads as no other's, and recording dates
// that are real dates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct rule_finding {
  std::string text;
  bool note = false;  // readers take it; not a problem
  // Bytes that DOS takes in a name, as torvex -m may write them: a problem
  // to strict ISO 9660, none to a check with -m.
  bool punctuation = false;
};

// The identifier of a file or directory record, '.' and '..' excluded.
std::vector<rule_finding> identifier_findings(const std::string& identifier, bool directory);

// What keeps DOS from opening an entry by a name that torvex takes, given
// as torvex holds it (name and extension upper-cased): a device's name, and
// under -m (punctuation) the bytes DOS does not take in a name, the space
// among them. Without -m torvex takes no such byte.
std::vector<std::string> dos_name_problems(const std::string& name, const std::string& extension, bool directory,
                                           bool punctuation);

// The names of one directory as DOS reads them (see dos_reading), given in
// the order of their name and extension bytes, as a directory holds them:
// names that DOS reads as one then come one after another, but for names
// with control bytes between them, which are wrong already.
class dos_readings {
 public:
  // The place of an earlier entry that DOS reads as this one, or empty;
  // `where` is this one's, named to those after it.
  std::string met_before(const std::string& name, const std::string& extension, const std::string& where);

 private:
  std::string base_;                           // as DOS reads it, of the entries below
  std::map<std::string, std::string> places_;  // by the extension as DOS reads it
};

// "DOS reads it as /AB, another entry's name; one of the two cannot be opened"
std::string read_as_one_problem(const std::string& other);

// The 7 bytes of a directory record's Recording Date and Time.
std::vector<rule_finding> record_date_findings(const uint8_t date[7]);

// Whether a directory record's Recording Date and Time is not set: its
// month, day, hour, minute and second are all zero. Readers show a date of
// their own for it.
bool record_date_unset(const uint8_t date[7]);

// A Recording Date and Time as a person reads it: "2027-01-01 21:51:18",
// with its offset from GMT after it when that is not 0 ("2027-01-01
// 21:51:18 +01:00"), or "not set".
std::string record_date_text(const uint8_t date[7]);

// The offset byte of a date (15-minute steps from GMT, signed) as a person
// reads it: " +01:00", " -12:15", and "" for 0.
std::string gmt_offset_text(uint8_t offset);

// A 17-byte date of the volume descriptor; empty when it is a date or "not
// specified" (all digits zero, offset zero).
std::string descriptor_date_problem(const uint8_t date[17]);

// The identifier without its version, as a path shows it: README.TXT;1 is
// README.TXT.
std::string without_version(const std::string& identifier);
