// The command line: three positional arguments and five options.
#pragma once

extern const char usage_text[];

// Fills in the settings from arguments 1 to argc - 1, or ends the run
// through fatal with the first error met.
void parse_command_line(int argc, char** argv);
