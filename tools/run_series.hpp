// Running a command several times: the warm-up runs, then the measured ones.
#ifndef TARKEL_TIMER_TOOLS_RUN_SERIES_HPP
#define TARKEL_TIMER_TOOLS_RUN_SERIES_HPP

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finished_command.hpp"

namespace tarkel::tool {

struct series_plan {
  int runs;
  int warmup_runs;       // the two add up to at most INT_MAX
  bool ignores_failure;  // else a failed run, warm-up or measured, is the last
};

// One run, or the attempt at one.
struct run_outcome {
  // The finished command; nothing where none ran: the tool failed, or `ending_signal`
  // came first.
  std::optional<finished_command> command;
  bool could_not_start = false;  // the command's exec failed: 126 or 127
  // A signal meant for the command that reached the tool, which makes the run the last.
  int ending_signal = 0;
  // Whether `ending_signal` could not be passed on, the command having ended or not
  // begun: the tool's status is then that signal's.
  bool undelivered = false;
};

// The runs of a series, up to the last one it ran.
struct series {
  std::vector<finished_command> measured;
  std::optional<finished_command> first_failure;  // a non-zero exit status
  int first_failure_number = 0;          // counted from 1 among the warm-ups or the runs
  bool first_failure_warming = false;    // a warm-up run's
  bool first_failure_ran = false;        // the command ran, rather than failing to start
  int failed_runs = 0;                   // of the measured runs
  std::optional<finished_command> last;  // warm-up or measured
  bool tool_failed = false;  // a run could not be started, for want of a process
  // A signal that cut the series short, or could not be passed on to the command.
  int ending_signal = 0;

  // 125 where the tool failed; else the first failed run's exit status; else 128+N
  // for an ending signal N; else 0.
  int exit_status() const;
  // SIGINT or SIGQUIT where the exit status is that of one, which the tool then ends by,
  // so that a calling shell takes the interrupt as its own; else 0.
  int signal_to_end_by() const;
};

// The line that tells which run stopped the series by failing, and how: "run 4 of 10
// exited with status 3; the series stops there". Nothing where no run failed, the
// failed run was the last, -i went on, or the command could not start, which the tool
// has told.
std::string failure_text(const series& done, const series_plan& plan);

// Runs the series that `plan` asks for, each run through `run_once`.
series run_series(const series_plan& plan, const std::function<run_outcome()>& run_once);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_RUN_SERIES_HPP
