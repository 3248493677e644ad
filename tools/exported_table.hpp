// --export-markdown's and --export-csv's table: a row for each command, with its
// statistics, and its ratios to the first command where there are several.
#ifndef TARKEL_TIMER_TOOLS_EXPORTED_TABLE_HPP
#define TARKEL_TIMER_TOOLS_EXPORTED_TABLE_HPP

#include <string>

#include "compared_report.hpp"

namespace tarkel::tool {

// For a pull request: the times' mean, deviation, median, minimum and maximum with
// `places` decimal places, as the report's table shows them, the largest maximum resident
// set, and each ratio as the comparison's line shows it, the first command's being 1.
std::string markdown_table(const compared_commands& compared, short places);

// For a spreadsheet, as RFC 4180 has it: each statistic of each time in seconds to the
// nanosecond, and each ratio with its interval's ends in three columns.
std::string csv_table(const compared_commands& compared);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_EXPORTED_TABLE_HPP
