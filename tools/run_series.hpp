// Running a command several times: the warm-up runs, then the measured ones.
#ifndef TARKEL_TIMER_TOOLS_RUN_SERIES_HPP
#define TARKEL_TIMER_TOOLS_RUN_SERIES_HPP

#include <functional>
#include <optional>
#include <vector>

#include "finished_command.hpp"

namespace tarkel::tool {

struct series_plan {
  int runs;
  int warmup_runs;
  bool ignores_failure;  // else a failed run, warm-up or measured, is the last
};

// One run: the finished command, and whether a signal meant for it reached the tool,
// which makes it the last.
struct run_outcome {
  finished_command command;
  bool tool_signalled;
};

// The runs of a series, up to the last one it ran.
struct series {
  std::vector<finished_command> measured;
  std::optional<finished_command> first_failure;  // a non-zero exit status
  std::optional<finished_command> last;           // warm-up or measured

  // The first failed run's exit status, or 0.
  int exit_status() const { return first_failure ? first_failure->exit_status : 0; }
};

// Runs the series that `plan` asks for, each run through `run_once`. Nothing where
// `run_once` gives nothing, the tool itself having failed.
std::optional<series> run_series(
    const series_plan& plan, const std::function<std::optional<run_outcome>()>& run_once);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_RUN_SERIES_HPP
