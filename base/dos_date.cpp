#include "base/dos_date.h"

#include <algorithm>

namespace {

dos_stamp packed(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2))};
}

}  // namespace

dos_stamp pack_dos_stamp(const calendar_time& when) {
  if (when.year < 1980) return packed(1980, 1, 1, 0, 0, 0);
  if (when.year > 2107) return packed(2107, 12, 31, 23, 59, 58);
  return packed(static_cast<int>(when.year), when.month, when.day, when.hour, when.minute, when.second);
}
