// Several commands run in interleaved rounds: each round runs every command once, so that
// what changes during the series, such as the machine's load, reaches each command alike.
#ifndef TARKEL_TIMER_TOOLS_INTERLEAVED_ROUNDS_HPP
#define TARKEL_TIMER_TOOLS_INTERLEAVED_ROUNDS_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "comparison.hpp"
#include "finished_command.hpp"
#include "run_series.hpp"

namespace tarkel::tool {

// The command that runs at `position` in `round` (counted from the first warm-up round)
// of `commands`: from the first command to the last in even rounds, back from the last
// in odd ones. Each command's mean place in a pair of rounds is then the same, and a
// steady drift over the series reaches each command alike.
std::size_t command_at(long round, std::size_t position, std::size_t commands);

// Where a measured run ran: its command, and its round counted from the first measured
// round.
struct run_place {
  std::size_t command;
  long round;
};

struct interleaved_series {
  std::size_t commands = 0;
  // All the runs as one series, in the order they ran: its exit status is the whole's,
  // and it ends where one command's run ends a series.
  series all;
  std::vector<run_place> places;  // of each of all.measured, in its order
  // Each command's first failed run and last run, warm-ups included.
  std::vector<std::optional<finished_command>> first_failures;
  std::vector<std::optional<finished_command>> lasts;
};

// The plan of every run of `commands` commands in `plan`'s rounds, as one series.
series_plan every_run_of(const series_plan& plan, std::size_t commands);

// Runs `plan.warmup_runs` warm-up rounds and then `plan.runs` measured rounds of
// `commands` commands, each run through `run_once` with the command's index, as
// run_series runs one command. The plan's runs times `commands` are at most INT_MAX.
interleaved_series run_interleaved(
    const series_plan& plan, std::size_t commands,
    const std::function<run_outcome(std::size_t)>& run_once);

// The runs of `command`, as if it had run alone: its own measured runs, first failure and
// last run, and the whole's tool failure and ending signal.
series series_of(const interleaved_series& done, std::size_t command);

// The quantities of each round that measured both `compared` and the first command.
struct paired_runs {
  std::vector<run_quantities> compared;
  std::vector<run_quantities> first;
};
paired_runs paired_runs_of(const interleaved_series& done, std::size_t compared);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_INTERLEAVED_ROUNDS_HPP
