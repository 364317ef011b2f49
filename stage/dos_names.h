// The DOS names that torvex-stage gives the entries of one directory. A name
// torvex takes as it stands is kept if DOS opens the entry by it: DOS takes
// its every byte and it is no device's (CON, NUL, COM1 and the like, which
// DOS opens in the entry's place). Every other entry gets one derived as DOS
// and Windows derive short names: upper case; the dots and spaces that end
// the name dropped, then spaces and every full stop but the extension's;
// every byte torvex or DOS refuses made '_'; the base cut to 8 and the
// extension to 3; a directory without extension; and where a name was cut,
// is taken already or is a device's, a number at the end of its base, after
// '~' (or '_' without -m, which refuses '~'): six bytes of the base and ~1
// to ~9, then five and ~10 to ~99, and so on. The entries are named in the
// order given, names kept first, so the same directory always gets the same
// names.
#pragma once

#include <string>
#include <vector>

struct named_entry {
  std::string name;  // as the directory holds it
  bool directory = false;
};

// Whether torvex takes the name as it stands (8.3 form, the bytes -m or its
// absence allows, no extension on a directory), leaving letter case aside.
bool torvex_takes_name(const std::string& name, bool directory, bool punctuation);

// Why TRANS.TBL cannot record the name, or null when it can: a line break
// or a carriage return in it would end its line there for a reader.
const char* trans_tbl_refusal(const std::string& name);

// A name for each entry, beside it: no two equal but for letter case, none
// TRANS.TBL, which the stage writes, and none the stamp file's.
std::vector<std::string> dos_names(const std::vector<named_entry>& entries, bool punctuation);

// The entry's identifier in the image: the name upper-cased, a file's with
// its version (README.TXT;1, NOTES;1).
std::string image_identifier(const std::string& dos_name, bool directory);

// The TRANS.TBL line of an entry, in the form that genisoimage -T writes:
// "F" for a file or "D" for a directory, a space, the identifier, spaces up
// to column 210, a tab, the original name and a line break.
std::string trans_tbl_line(const std::string& identifier, bool directory, const std::string& original);

inline constexpr char trans_tbl_name[] = "TRANS.TBL";
