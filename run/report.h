// The summary printed between the passes, and its number formatter.
#pragma once

#include <cstdint>

// The count as text with commas between groups of three digits; with pad
// set, right-justified in 13 characters. A value of 10,000,000,000 or more
// takes the wider field it needs. The text stays valid until the next call.
const char* format_count(uint64_t value, int pad);

// The seven lines of the summary.
void print_report();

// Refuses a volume of more sectors than the -s ceiling; a volume of exactly
// the ceiling passes.
void apply_size_limit();
