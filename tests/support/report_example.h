// The report of the worked example: 1,234,567 bytes in 12 files, six of them
// exactly 100 sectors, in three directories whose extents begin at sector 20
// of a volume of 631 sectors. The report's own test prints it from those
// figures; whole runs make it from a tree of such files.
#pragma once

inline constexpr char worked_example_report[] =
    "    1,234,567 bytes in 12 files\n"
    "       10,617 unused bytes at ends of files\n"
    "        6,144 bytes in 3 directories\n"
    "       40,960 other bytes\n"
    "-------------\n"
    "    1,292,288 total bytes\n"
    "=============\n";
