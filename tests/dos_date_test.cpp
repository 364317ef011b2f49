// Packing a host's calendar time in DOS form, which every host does through
// one function: the years 1980 to 2107, the seconds in two-second steps, and
// anything beyond the range held at its nearer end.
#include <gtest/gtest.h>

#include "base/dos_date.h"

namespace {

struct packing_case {
  const char* name;
  calendar_time when;
  int year, month, day, hour, minute, second;  // what the packed form reads back as
};

void PrintTo(const packing_case& c, std::ostream* os) { *os << c.name; }

class dos_date_packing : public testing::TestWithParam<packing_case> {};

TEST_P(dos_date_packing, reads_back_as_the_time_it_can_carry) {
  const packing_case& c = GetParam();
  dos_stamp stamp = pack_dos_stamp(c.when);
  EXPECT_EQ(1980 + (stamp.date >> 9), c.year);
  EXPECT_EQ((stamp.date >> 5) & 0x0f, c.month);
  EXPECT_EQ(stamp.date & 0x1f, c.day);
  EXPECT_EQ(stamp.time >> 11, c.hour);
  EXPECT_EQ((stamp.time >> 5) & 0x3f, c.minute);
  EXPECT_EQ((stamp.time & 0x1f) * 2, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    cases, dos_date_packing,
    testing::Values(packing_case{"an_ordinary_time", {2024, 6, 15, 13, 45, 31}, 2024, 6, 15, 13, 45, 30},
                    packing_case{"the_first_it_carries", {1980, 1, 1, 0, 0, 0}, 1980, 1, 1, 0, 0, 0},
                    packing_case{"the_last_it_carries", {2107, 12, 31, 23, 59, 59}, 2107, 12, 31, 23, 59, 58},
                    packing_case{"a_leap_second", {2016, 12, 31, 23, 59, 60}, 2016, 12, 31, 23, 59, 58},
                    packing_case{"the_year_before", {1979, 12, 31, 23, 59, 59}, 1980, 1, 1, 0, 0, 0},
                    packing_case{"far_before", {-40000, 7, 4, 12, 0, 0}, 1980, 1, 1, 0, 0, 0},
                    packing_case{"the_year_after", {2108, 1, 1, 0, 0, 0}, 2107, 12, 31, 23, 59, 58},
                    packing_case{"far_after", {1LL << 40, 3, 3, 3, 3, 3}, 2107, 12, 31, 23, 59, 58}),
    [](const testing::TestParamInfo<packing_case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
