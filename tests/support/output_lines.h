// The lines a checker prints, taken apart for the tests that read them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that are neither notes nor the closing line.
inline std::vector<std::string> problem_lines(const std::string& out) {
  std::vector<std::string> lines = lines_of(out), problems;
  if (!lines.empty()) lines.pop_back();
  for (const std::string& line : lines)
    if (line.rfind("note: ", 0) != 0) problems.push_back(line);
  return problems;
}
