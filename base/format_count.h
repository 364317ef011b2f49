// The number formatter of the summary and of the progress display.
#pragma once

#include <cstdint>

// The count as text with commas between groups of three digits; with pad
// set, right-justified in 13 characters. A value of 10,000,000,000 or more
// takes the wider field it needs. The text stays valid until the next call.
const char* format_count(uint64_t value, int pad);
