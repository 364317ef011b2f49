// The rules that a Level 1 volume keeps and that DOS needs to name every
// entry: 8.3 identifiers of d-characters, files with the version ;1, and
// recording dates that are real dates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rule_finding {
  std::string text;
  bool note = false;  // readers take it; not a problem
  // Bytes that torvex -m writes: a problem to strict ISO 9660, none to a
  // check with -m.
  bool punctuation = false;
};

// The identifier of a file or directory record, '.' and '..' excluded.
std::vector<rule_finding> identifier_findings(const std::string& identifier, bool directory);

// The 7 bytes of a directory record's Recording Date and Time.
std::vector<rule_finding> record_date_findings(const uint8_t date[7]);

// A 17-byte date of the volume descriptor; empty when it is a date or "not
// specified" (all digits zero, offset zero).
std::string descriptor_date_problem(const uint8_t date[17]);

// The identifier without its version, as a path shows it: README.TXT;1 is
// README.TXT.
std::string without_version(const std::string& identifier);
