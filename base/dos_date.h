// A date and time of last change in the packed DOS form that a search
// record carries, which holds the years 1980 to 2107 and the seconds in
// two-second steps. Every host packs its calendar times here.
#pragma once

#include <cstdint>

struct dos_stamp {
  uint16_t date = 0;  // bits 9-15 years since 1980, 5-8 month, 0-4 day
  uint16_t time = 0;  // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
};

// A calendar date and time as the host gives it: month 1 to 12, day 1 to
// 31, second 0 to 60 (a leap second counts as the 59th).
struct calendar_time {
  long long year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A year before 1980 gives the first time a DOS date can carry, 1980-01-01
// 00:00:00, and one after 2107 the last, 2107-12-31 23:59:58.
dos_stamp pack_dos_stamp(const calendar_time& when);
