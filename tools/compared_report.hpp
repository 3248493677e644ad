// The report on several commands run in interleaved rounds: each command's statistics,
// and each later command compared with the first, the baseline.
#ifndef TARKEL_TIMER_TOOLS_COMPARED_REPORT_HPP
#define TARKEL_TIMER_TOOLS_COMPARED_REPORT_HPP

#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "interleaved_rounds.hpp"
#include "paired_ratio.hpp"

namespace tarkel::tool {

struct compared_commands {
  const interleaved_series& ran;
  std::vector<char**>
      commands;  // each an argv ending in a null pointer; first the baseline
  std::vector<paired_comparison> comparisons;  // of commands[1], commands[2], ...
};

// The rounds of `ran` compared, each later command with the first, under `gated`.
compared_commands compare_commands(const interleaved_series& ran,
                                   std::vector<char**> commands,
                                   const std::optional<gate>& gated);

// The text report that `parsed` asks for: for each command a line that names it, then its
// report as -r writes it; then for each later command a line that names it, the first
// command and the number of rounds, and its comparison's lines.
std::string compared_report_text(const compared_commands& compared,
                                 const options& parsed);

// The report as one JSON object: the whole's "exit_status", the planned and warm-up
// rounds, the rounds' "order", "commands" (each command's object as a series' report
// holds it) and "comparisons" (each later command's: its "command", its "rounds", and
// its comparison's members).
std::string compared_json_report(const compared_commands& compared,
                                 const series_plan& plan);

// The line that tells why a gate tripped, for each compared command whose gate did.
std::vector<std::string> tripped_lines(const compared_commands& compared);

// The tool's exit status: the whole's where a run failed, else 1 where a gate tripped.
int exit_status_of(const compared_commands& compared);

// The command and its arguments, joined by spaces.
std::string shown_command(char** argv);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COMPARED_REPORT_HPP
