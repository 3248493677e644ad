/*
 * Runs warm-up and measured runs in one loop, so that both kinds obey the same stopping rules and
 * differ only in whether their result joins the measured ones.
 */
#include "run_series.hpp"

namespace tarkel::tool {

std::optional<series> run_series(
    const series_plan& plan,
    const std::function<std::optional<run_outcome>()>& run_once) {
  series done;
  for (int run = 0; run < plan.warmup_runs + plan.runs; ++run) {
    const auto outcome = run_once();
    if (!outcome) return std::nullopt;
    const finished_command& command = outcome->command;
    done.last = command;
    if (run >= plan.warmup_runs) done.measured.push_back(command);
    const bool failed = command.exit_status != 0;
    if (failed && !done.first_failure) done.first_failure = command;
    // Checked after recording, so the run that ends the series still shows in the result.
    if (outcome->tool_signalled || (failed && !plan.ignores_failure)) break;
  }
  return done;
}

}  // namespace tarkel::tool
