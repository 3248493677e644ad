// Statistics of a series of runs of one command.
#ifndef TARKEL_TIMER_TOOLS_STATISTICS_HPP
#define TARKEL_TIMER_TOOLS_STATISTICS_HPP

#include <optional>
#include <vector>

#include "finished_command.hpp"
#include "tarkel/cpu_times.hpp"

namespace tarkel::tool {

// Each statistic is taken field by field, over the times and over every count of the
// usage, so that a report can show it as it shows one run. The means and medians are
// exact before they are rounded to the nearest unit, halves away from zero, as the
// library's timer_stats rounds its own; the deviation is rounded likewise, and shows as
// the largest count where it is beyond the count's range.
struct series_statistics {
  long runs;
  finished_command mean;
  finished_command median;
  finished_command min;
  finished_command max;
  // The sample standard deviation of the times, over n - 1; nothing for a single run.
  std::optional<timer::cpu_times> standard_deviation;
};

// The statistics of `runs`, or nothing where there are none. The exit status and the
// signal of each statistic are those of its first run.
std::optional<series_statistics> statistics_of(const std::vector<finished_command>& runs);

// The runs whose wall time lies far from the rest, by their positions in `runs`: those
// whose modified z-score (0.6745 times the distance from the median, over the median
// absolute deviation) is above 14, as hyperfine counts an outlier. None among fewer
// than 5 runs, whose median and deviation say too little, nor where the deviation is 0.
std::vector<std::size_t> outliers_of(const std::vector<finished_command>& runs);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_STATISTICS_HPP
