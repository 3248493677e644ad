// The progress of a long series, on standard error where that is a terminal.
#ifndef TARKEL_TIMER_TOOLS_PROGRESS_LINE_HPP
#define TARKEL_TIMER_TOOLS_PROGRESS_LINE_HPP

#include <cstddef>
#include <string>

#include "run_series.hpp"
#include "signal_ledger.hpp"

namespace tarkel::tool {

// One line, redrawn in place once the series has taken about a second, and at most ten
// times a second, so that a series of many short runs pays almost nothing for it; erased
// before the report. Nothing at all where standard error is not a terminal, so that
// logs and pipes get the report alone.
class progress_line {
 public:
  // For the series `plan` asks for, which starts at `started`.
  progress_line(const series_plan& plan, stamp started);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { erase(); }

  // Once `runs_so_far` runs of the series, warm-ups included, have ended at `now`.
  void ran(int runs_so_far, stamp now);

  // Erases the line, where it was drawn.
  void erase();

 private:
  series_plan plan_;
  stamp started_;
  stamp last_drawn_ = 0;
  bool on_a_terminal_;
  std::size_t drawn_ = 0;  // the length of the line on the screen
};

// The line's text once `runs_so_far` runs of the series have ended, `elapsed` nanoseconds
// after its start: "run 12 of 200, about 20 s left", or "warm-up run 2 of 3, ...".
std::string progress_text(const series_plan& plan, int runs_so_far, stamp elapsed);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_PROGRESS_LINE_HPP
