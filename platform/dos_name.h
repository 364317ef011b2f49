// The 8.3 form that a DOS directory search yields: 1 to 8 characters, then
// optionally '.' and 1 to 3 characters, at most one '.'.
#pragma once

bool is_dos_name(const char* name);
