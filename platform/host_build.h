// What the core must know at compile time of the host it is built for: the
// separator between a path's names, whether a name such as "C:" alone
// stands for that drive's current directory (DOS and Windows), and which
// printf the C library's formatting is. The compiler for each host says
// which host it builds for; base/, run/, tree/ and image/ ask here and hold
// no test of their own.
#pragma once

#if defined(_WIN32) || defined(__MSDOS__)
inline constexpr char path_separator = '\\';
inline constexpr bool drive_names_current_directory = true;
#else
inline constexpr char path_separator = '/';
inline constexpr bool drive_names_current_directory = false;
#endif

// The format check follows the stdio that std::vsnprintf is: under mingw-w64
// that is its C99 one (%zu and the like), not the Microsoft one.
#ifdef __MINGW_PRINTF_FORMAT
#define TORVEX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TORVEX_PRINTF_FORMAT printf
#endif
