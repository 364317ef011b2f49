#include "run/console.h"

std::FILE* console_out = stdout;
std::FILE* console_err = stderr;
