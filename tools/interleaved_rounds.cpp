/*
 * Runs several commands turn by turn as one flat series, then takes that series apart again.
 * run_interleaved hands run_series a callback that turns a running slot number into a round and a
 * command, and notes the place of each measured run. series_of and paired_runs_of read those
 * places, which must match all.measured index for index.
 */
#include "interleaved_rounds.hpp"

#include <map>

namespace tarkel::tool {

std::size_t command_at(long round, std::size_t position, std::size_t commands) {
  return round % 2 == 0 ? position : commands - 1 - position;
}

series_plan every_run_of(const series_plan& plan, std::size_t commands) {
  const auto count = static_cast<int>(commands);
  return {plan.runs * count, plan.warmup_runs * count, plan.ignores_failure};
}

interleaved_series run_interleaved(
    const series_plan& plan, std::size_t commands,
    const std::function<run_outcome(std::size_t)>& run_once) {
  interleaved_series done;
  done.commands = commands;
  done.first_failures.resize(commands);
  done.lasts.resize(commands);
  const auto count = static_cast<int>(commands);
  int slot = 0;
  done.all = run_series(every_run_of(plan, commands), [&] {
    // The slot counts warm-up runs too. With 3 commands, slot 3 is round 1, position 0, and as odd
    // rounds run backwards it is command 2.
    const long round = slot / count;
    const std::size_t command =
        command_at(round, static_cast<std::size_t>(slot % count), commands);
    ++slot;
    run_outcome outcome = run_once(command);
    if (outcome.command) {
      done.lasts[command] = outcome.command;
      if (outcome.command->exit_status != 0 && !done.first_failures[command]) {
        done.first_failures[command] = outcome.command;
      }
      // As run_series measures it.
      if (round >= plan.warmup_runs && !outcome.could_not_start) {
        // A place too many or too few here would credit every later run to the wrong command.
        done.places.push_back({command, round - plan.warmup_runs});
      }
    }
    return outcome;
  });
  return done;
}

series series_of(const interleaved_series& done, std::size_t command) {
  series own;
  own.first_failure = done.first_failures[command];
  own.last = done.lasts[command];
  own.tool_failed = done.all.tool_failed;
  own.ending_signal = done.all.ending_signal;
  for (std::size_t at = 0; at < done.places.size(); ++at) {
    if (done.places[at].command == command) own.measured.push_back(done.all.measured[at]);
  }
  return own;
}

paired_runs paired_runs_of(const interleaved_series& done, std::size_t compared) {
  std::map<long, const finished_command*> firsts;
  for (std::size_t at = 0; at < done.places.size(); ++at) {
    if (done.places[at].command == 0) {
      firsts[done.places[at].round] = &done.all.measured[at];
    }
  }
  paired_runs paired;
  for (std::size_t at = 0; at < done.places.size(); ++at) {
    if (done.places[at].command != compared) continue;
    const auto first = firsts.find(done.places[at].round);
    // A series that ends inside an odd round may have run `compared` but not yet the first
    // command, which comes last there; such a round has no pair and is left out.
    if (first == firsts.end()) continue;
    paired.compared.push_back(quantities_of(done.all.measured[at]));
    paired.first.push_back(quantities_of(*first->second));
  }
  return paired;
}

}  // namespace tarkel::tool
