// What a check finds: problems, one line each naming the sector and the
// place ("sector 21: /DOCS/README.TXT: ..."), and notes, which are gathered
// by kind so that a rule met by every file is told once. The lines hold an
// image's bytes as they are; they are escaped where they are printed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class findings {
 public:
  static constexpr std::size_t most_problems = 200;

  void problem(uint32_t sector, const std::string& where, const std::string& text);
  void note(uint32_t sector, const std::string& where, const std::string& text);

  // The lines: at most most_problems, then one that counts the rest.
  const std::vector<std::string>& problems() const { return problems_; }
  std::size_t problem_count() const { return problems_.size() - (left_out_ > 0 ? 1 : 0) + left_out_; }
  // One line per kind of note, with how many more were met.
  std::vector<std::string> notes() const;

 private:
  struct gathered {
    std::string first;  // the first line met
    std::size_t count = 0;
    std::size_t order = 0;
  };
  std::vector<std::string> problems_;
  std::size_t left_out_ = 0;
  std::map<std::string, gathered> notes_;  // by text
};

// "1 file", "3 files"
std::string plural(std::size_t n, const char* one, const char* many);

// What a command line that asks for no run gets: the usage asked for
// (--help) on standard output with status 0, or shown for a wrong command
// line on the error stream with status 2; the version line (--version),
// with status 0.
int show_usage(const char* usage, bool asked);
int show_version(const char* line);

// A line of torvex-check's output, escaped as torvex escapes its messages.
void print_line(const std::string& line);
// The closing line, and the exit status it goes with.
int ending(const std::string& line, int status);

// "sector 21: /DOCS: text"
std::string finding_line(uint32_t sector, const std::string& where, const std::string& text);
