// The summary printed between the passes (its figures by format_count,
// base/format_count.h), and the size ceiling.
#pragma once


// The seven lines of the summary.
void print_report();

// Refuses a volume of more sectors than the -s ceiling; a volume of exactly
// the ceiling passes.
void apply_size_limit();
