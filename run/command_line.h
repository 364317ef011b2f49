// The command line: three positional arguments and five options.
#pragma once

extern const char usage_text[];

#include <cstddef>
#include <cstdint>

// What a command line asks for besides a run: the usage text when it holds
// no argument, and what "--help" or "--version" alone asks for. Those two
// are the only words beginning with two dashes that mean anything; a run
// needs three arguments, so no command line that makes a run changes meaning.
// torvex-check and torvex-stage ask here too, so all three tools read the two
// alike.
enum class line_request : uint8_t { run, usage, help, version };
line_request request_of(int argc, char** argv);

// Copies an argument into a setting's buffer; one that does not fit ends the
// run through fatal, naming what it is ("Source directory name").
void copy_argument(char* buffer, std::size_t capacity, const char* argument, const char* what);

// The size option that argv[i] begins ("-s5", or "-s" and the number after
// it): size_limit set, or the run ended through fatal. Returns the index of
// the last argument consumed.
int take_size_option(int argc, char** argv, int i);

// Fills in the settings from arguments 1 to argc - 1, or ends the run
// through fatal with the first error met.
void parse_command_line(int argc, char** argv);
