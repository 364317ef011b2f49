// The path work buffer: the source directory, completed to end in the
// separator, followed by the relative path being worked on.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host_build.h"

// The longest source argument taken; the rest of the buffer holds the
// separator, the relative path (at most eight 8.3 names with separators) and
// the search pattern.
constexpr std::size_t source_path_limit = 4095;
constexpr std::size_t path_capacity = source_path_limit + 256;

extern char path_buffer[path_capacity];
extern char* path_end;  // insertion point; whoever moves it puts it back

// Sets path_end behind the source argument and completes the path so that it
// ends in the separator.
void prepare_source_path();

// The directory in path_buffer up to path_end as a message names it:
// without its closing separator, unless that is all there is ("/").
std::string directory_in_path();

// Copies the text to path_end and moves path_end past it; no terminator.
void append_path(const char* text);
