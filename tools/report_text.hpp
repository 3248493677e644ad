// The text of tarkel-time's reports.
#ifndef TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP
#define TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP

#include <string>

#include "command_line.hpp"
#include "finished_command.hpp"
#include "run_series.hpp"

namespace tarkel::tool {

// Whether the report that `parsed` asks for shows the maximum resident set size, which
// is then to be the command's alone: -v, --json, a series' default report, and %M.
bool shows_memory(const options& parsed);

// The report that `parsed` asks for on `command`, with time(1)'s line on a command that
// failed where that report has one. `parsed.command` names the command.
std::string report_of(const finished_command& command, const options& parsed);

// The report of a series of runs that `parsed` asks for, once it has ended: the number of
// runs, then without a format a table of the times' statistics and the largest maximum
// resident set; with one, its report of each of the mean, the median, the minimum and
// the maximum, each line after the statistic's name. The default report's status line
// tells of the first run that failed.
std::string report_of(const series& done, const options& parsed);

// The warning on runs far from the rest (see outliers_of), with what may help, for the
// series' table; nothing for a report with a format, or for --json, which a program
// reads.
std::string outlier_warning(const series& done, const options& parsed);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP
