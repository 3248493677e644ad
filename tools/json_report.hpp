// tarkel-time's report as one JSON object.
#ifndef TARKEL_TIMER_TOOLS_JSON_REPORT_HPP
#define TARKEL_TIMER_TOOLS_JSON_REPORT_HPP

#include <string>

#include "comparison.hpp"
#include "finished_command.hpp"
#include "run_series.hpp"

namespace tarkel::tool {

// The report of one run of `argv`, the command and its arguments: one line. Arguments
// that are not UTF-8 are also given byte for byte, in hexadecimal, under
// "command_bytes".
std::string json_report_of(const finished_command& command, char** argv);

// A series compared with its baseline, for the report's "comparison" member.
struct compared_series {
  const comparison& compared;
  const baseline& before;
};

// The members "command", and "command_bytes" where needed, of `argv`, without braces.
std::string command_json(char** argv);

// The members of `compared` without braces: an object of "ratio", "low" and "high" for
// each quantity, under its --gate-on name, then "gate".
std::string comparison_members(const comparison& compared);

// The report of a series of runs of `argv` that `plan` asked for: its statistics, a
// record of each measured run, and its comparison with a baseline where there is one.
std::string json_report_of(const series& done, const series_plan& plan, char** argv,
                           const compared_series* against = nullptr);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_JSON_REPORT_HPP
