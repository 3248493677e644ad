/*
 * Pairs the rounds of an interleaved series into comparisons and renders them as text, JSON, gate
 * messages and an exit status. compare_commands runs first and fills a compared_commands; the
 * other functions that take one only read it. The first command is the baseline and has no
 * comparison of its own, so command `at` finds its comparison at `at - 1`. The struct refers to
 * the series and to the argv arrays without owning them, so both must outlive it.
 */
#include "compared_report.hpp"

#include <utility>

#include "failure.hpp"
#include "json_report.hpp"
#include "report_text.hpp"

namespace tarkel::tool {
namespace {

std::string rounds_text(long rounds) {
  return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
}

}  // namespace

// Joins without quoting: the words `a` and `b c` show as `a b c`, which cannot be split back. argv
// itself must not be null.
std::string shown_command(char** argv) {
  std::string line;
  for (char** word = argv; *word != nullptr; ++word) {
    if (word != argv) line += ' ';
    line += *word;
  }
  return line;
}

compared_commands compare_commands(const interleaved_series& ran,
                                   std::vector<char**> commands,
                                   const std::optional<gate>& gated) {
  // `commands` must hold as many entries as ran.commands: with 3 commands the loop adds 2
  // comparisons, and the reports index them by the size of `commands`.
  compared_commands compared{ran, std::move(commands), {}};
  for (std::size_t at = 1; at < ran.commands; ++at) {
    const paired_runs paired = paired_runs_of(ran, at);
    compared.comparisons.push_back(compare_rounds(paired.compared, paired.first, gated));
  }
  return compared;
}

std::string compared_report_text(const compared_commands& compared,
                                 const options& parsed) {
  std::string text;
  for (std::size_t at = 0; at < compared.commands.size(); ++at) {
    // report_of gets its command through the options, so each pass works on a copy and `parsed`
    // stays as given.
    options own = parsed;
    own.command = compared.commands[at];
    text += "command " + shown_command(own.command) + "\n" +
            report_of(series_of(compared.ran, at), own);
  }
  for (std::size_t at = 1; at < compared.commands.size(); ++at) {
    const paired_comparison& paired = compared.comparisons[at - 1];
    text += shown_command(compared.commands[at]) + " against " +
            shown_command(compared.commands[0]) + ", " + rounds_text(paired.rounds) +
            "\n" + paired_comparison_text(paired);
  }
  return text;
}

std::string compared_json_report(const compared_commands& compared,
                                 const series_plan& plan) {
  std::string commands;
  for (std::size_t at = 0; at < compared.commands.size(); ++at) {
    std::string object =
        json_report_of(series_of(compared.ran, at), plan, compared.commands[at]);
    // Relies on json_report_of ending in one line feed; otherwise this would cut the object's
    // closing brace.
    object.pop_back();  // its line feed
    commands += (at == 0 ? "" : ",") + object;
  }
  std::string comparisons;
  for (std::size_t at = 1; at < compared.commands.size(); ++at) {
    const paired_comparison& paired = compared.comparisons[at - 1];
    comparisons += std::string(at == 1 ? "{" : ",{") +
                   command_json(compared.commands[at]) +
                   ",\"rounds\":" + std::to_string(paired.rounds) + "," +
                   comparison_members(paired.compared) + "}";
  }
  return "{\"exit_status\":" + std::to_string(exit_status_of(compared)) +
         ",\"planned_rounds\":" + std::to_string(plan.runs) +
         ",\"warmup_rounds\":" + std::to_string(plan.warmup_runs) +
         ",\"order\":\"alternating\",\"commands\":[" + commands + "],\"comparisons\":[" +
         comparisons + "]}\n";
}

std::vector<std::string> tripped_lines(const compared_commands& compared) {
  std::vector<std::string> lines;
  for (std::size_t at = 1; at < compared.commands.size(); ++at) {
    const comparison& paired = compared.comparisons[at - 1].compared;
    if (paired.tripped) {
      lines.push_back(shown_command(compared.commands[at]) + ": " + tripped_text(paired));
    }
  }
  return lines;
}

int exit_status_of(const compared_commands& compared) {
  const int status = compared.ran.all.exit_status();
  // A failed run outranks a tripped gate: its status is returned before the comparisons are looked
  // at.
  if (status != 0) return status;
  for (const paired_comparison& paired : compared.comparisons) {
    if (paired.compared.tripped) return slowdown_found;
  }
  return 0;
}

}  // namespace tarkel::tool
