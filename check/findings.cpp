#include "check/findings.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int show_usage(const char* usage, bool asked) {
  std::fputs(usage, asked ? console_out : console_err);
  return asked ? 0 : 2;
}

int show_version(const char* line) {
  std::fputs(line, console_out);
  std::fputc('\n', console_out);
  return 0;
}

void print_line(const std::string& line) {
  const std::string shown = escaped(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), console_out);
}

int ending(const std::string& line, int status) {
  print_line(line);
  std::fflush(console_out);
  return status;
}

std::string finding_line(uint32_t sector, const std::string& where, const std::string& text) {
  return "sector " + std::to_string(sector) + ": " + where + ": " + text;
}

void findings::problem(uint32_t sector, const std::string& where, const std::string& text) {
  if (problems_.size() < most_problems) {
    problems_.push_back(finding_line(sector, where, text));
    return;
  }
  // A badly broken image would report a problem per record.
  ++left_out_;
  std::string tail = "... and " + std::to_string(left_out_) + " further problems";
  if (left_out_ == 1)
    problems_.push_back(tail);
  else
    problems_.back() = tail;
}

void findings::note(uint32_t sector, const std::string& where, const std::string& text) {
  gathered& g = notes_[text];
  if (g.count++ == 0) {
    g.first = finding_line(sector, where, text);
    g.order = notes_.size();
  }
}

std::vector<std::string> findings::notes() const {
  std::vector<const gathered*> kinds;
  for (const auto& [text, g] : notes_) kinds.push_back(&g);
  std::sort(kinds.begin(), kinds.end(), [](const gathered* a, const gathered* b) { return a->order < b->order; });
  std::vector<std::string> lines;
  for (const gathered* g : kinds) {
    std::string line = g->first;
    if (g->count > 1) line += " (and " + std::to_string(g->count - 1) + " more like it)";
    lines.push_back(line);
  }
  return lines;
}
