/*
 * Makes the runs one after another through a callback, warm-ups first, and gathers in a series
 * what the report and the tool's own ending need. A tool failure, the first failed run and an
 * ending signal are kept apart; exit_status() and signal_to_end_by() both rank them in that order.
 */
#include "run_series.hpp"

#include <csignal>

namespace tarkel::tool {

int series::exit_status() const {
  if (tool_failed) return 125;
  if (first_failure) return first_failure->exit_status;
  return ending_signal != 0 ? 128 + ending_signal : 0;
}

int series::signal_to_end_by() const {
  if (tool_failed) return 0;
  const int signal = first_failure ? first_failure->signal : ending_signal;
  // A first failure hides the ending signal: a command that answers SIGINT by exiting with status
  // 3 yields 0 here, and the tool exits with 3.
  return signal == SIGINT || signal == SIGQUIT ? signal : 0;
}

std::string failure_text(const series& done, const series_plan& plan) {
  if (!done.first_failure || !done.first_failure_ran || plan.ignores_failure) return "";
  const int planned = done.first_failure_warming ? plan.warmup_runs : plan.runs;
  // A failure in the last measured run stopped nothing, but one in the last warm-up did, as the
  // measured runs come after it.
  if (!done.first_failure_warming && done.first_failure_number == planned) return "";
  const finished_command& failed = *done.first_failure;
  const std::string how =
      failed.signal != 0 ? "was terminated by signal " + std::to_string(failed.signal)
                         : "exited with status " + std::to_string(failed.exit_status);
  return std::string(done.first_failure_warming ? "warm-up run " : "run ") +
         std::to_string(done.first_failure_number) + " of " + std::to_string(planned) +
         " " + how + "; the series stops there";
}

series run_series(const series_plan& plan, const std::function<run_outcome()>& run_once) {
  series done;
  const int total = plan.warmup_runs + plan.runs;
  for (int run = 0; run < total; ++run) {
    const run_outcome outcome = run_once();
    const bool cut_short = run + 1 < total;
    // A signal delivered during the last planned run cuts nothing short, so the command's own
    // status decides.
    if (outcome.undelivered || (outcome.ending_signal != 0 && cut_short)) {
      done.ending_signal = outcome.ending_signal;
    }
    if (!outcome.command) {
      done.tool_failed = outcome.ending_signal == 0;
      break;
    }
    const finished_command& command = *outcome.command;
    done.last = command;
    const bool failed = command.exit_status != 0;
    const bool warming = run < plan.warmup_runs;
    if (failed && !done.first_failure) {
      done.first_failure = command;
      // With 3 warm-ups, index 4 is measured run 4 - 3 + 1 = 2.
      done.first_failure_number = warming ? run + 1 : run - plan.warmup_runs + 1;
      done.first_failure_warming = warming;
      done.first_failure_ran = !outcome.could_not_start;
    }
    // Comes before the push, so that an attempt that never ran is not measured, and ends the
    // series even where failures are ignored.
    if (outcome.could_not_start) break;
    if (!warming) {
      done.measured.push_back(command);
      if (failed) ++done.failed_runs;
    }
    if (outcome.ending_signal != 0 || (failed && !plan.ignores_failure)) break;
  }
  return done;
}

}  // namespace tarkel::tool
