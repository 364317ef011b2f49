// The check of a source tree before a run: read as torvex reads it, through
// the same scan, searches and count, it lists every refusal that would end
// torvex's run on it, in the order the run meets them, each as "PATH:
// MESSAGE" with torvex's own message, and notes what the scan leaves out
// without a word. A tree with no refusal gets the summary torvex prints.
#pragma once

#include <cstdint>
#include <string>

// The mark of a stage that torvex-stage has begun and not finished: a file
// of the stage directory's own, written before anything else is put in and
// removed when everything is. A tree that holds it is no stage to image,
// whatever stopped the staging (a full disk, a signal, a crash); torvex
// itself passes over the name, as it passes over every name beginning with
// '.'.
inline constexpr char unfinished_stage_mark[] = ".torvex-stage-unfinished";
// Whether the directory holds that mark.
bool is_unfinished_stage(const std::string& directory);

// Whether a lone operand is a tree to check rather than an image: it is
// unless it names a file. A directory, one that may not be searched, a name
// too long for the host and a name of nothing at all are trees, so that a
// source directory that torvex cannot read gets torvex's message for it.
bool names_a_tree(const std::string& operand);

// A tree that holds unfinished_stage_mark is listed as an unfinished stage
// before everything else, and counts as a problem.
// The exit status: 0 when torvex would make the image, 1 when it would not
// (torvex's refusal of the source argument itself is on the error stream,
// every other refusal on standard output), 2 when the tree cannot be read
// at all (the reason is on the error stream).
// The two settings are those that -m and -s give torvex.
int check_tree(const std::string& directory, uint16_t punctuation, uint32_t ceiling);
