#include "interleaved_rounds.hpp"

#include <map>

namespace tarkel::tool {

std::size_t command_at(long round, std::size_t position, std::size_t commands) {
  return round % 2 == 0 ? position : commands - 1 - position;
}

interleaved_series run_interleaved(
    const series_plan& plan, std::size_t commands,
    const std::function<run_outcome(std::size_t)>& run_once) {
  interleaved_series done;
  done.commands = commands;
  const auto count = static_cast<int>(commands);
  int slot = 0;
  const series_plan runs{plan.runs * count, plan.warmup_runs * count,
                         plan.ignores_failure};
  done.all = run_series(runs, [&] {
    const long round = slot / count;
    const std::size_t command =
        command_at(round, static_cast<std::size_t>(slot % count), commands);
    ++slot;
    run_outcome outcome = run_once(command);
    if (outcome.command) {
      done.finished.push_back({command, round - plan.warmup_runs,
                               round >= plan.warmup_runs && !outcome.could_not_start,
                               *outcome.command});
    }
    return outcome;
  });
  return done;
}

series series_of(const interleaved_series& done, std::size_t command) {
  series own;
  own.tool_failed = done.all.tool_failed;
  own.ending_signal = done.all.ending_signal;
  for (const run_of_command& finished : done.finished) {
    if (finished.command != command) continue;
    own.last = finished.run;
    if (finished.run.exit_status != 0 && !own.first_failure) {
      own.first_failure = finished.run;
    }
    if (finished.measured) own.measured.push_back(finished.run);
  }
  return own;
}

paired_runs paired_runs_of(const interleaved_series& done, std::size_t compared) {
  std::map<long, const finished_command*> firsts;
  for (const run_of_command& finished : done.finished) {
    if (finished.measured && finished.command == 0)
      firsts[finished.round] = &finished.run;
  }
  paired_runs paired;
  for (const run_of_command& finished : done.finished) {
    if (!finished.measured || finished.command != compared) continue;
    const auto first = firsts.find(finished.round);
    if (first == firsts.end()) continue;
    paired.compared.push_back(quantities_of(finished.run));
    paired.first.push_back(quantities_of(*first->second));
  }
  return paired;
}

}  // namespace tarkel::tool
