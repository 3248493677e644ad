// Compiles with USE_well_formed, and fails to with each misuse of timer_stats: a
// measurement of a temporary, which would outlive it; the processor time of statistics
// taken field by field, which adds one interval's user time to another's system time;
// and a reading thrown away, with unused results as errors.
#include "tarkel/timer_stats.hpp"

#include <chrono>

using tarkel::timer::timer_stats;

std::chrono::nanoseconds use(timer_stats& stats) {
#if defined(USE_well_formed)
  { const auto timing = stats.measure(); }
  const timer_stats::summary summary = stats.snapshot();
  const tarkel::timer::cpu_times fields = summary.percentile(99);
  return summary.cpu_percentile(99) + summary.cpu_min() + fields.cpu_time();
#elif defined(USE_measure_of_a_temporary)
  const auto timing = timer_stats{"x"}.measure();
#elif defined(USE_cpu_time_of_a_percentile)
  return stats.snapshot().percentile(99).cpu_time();
#elif defined(USE_cpu_time_of_a_minimum)
  return stats.snapshot().min().cpu_time();
#elif defined(USE_cpu_time_of_a_maximum)
  return stats.max().cpu_time();
#elif defined(USE_discarded_take)
  stats.take();
#elif defined(USE_discarded_snapshot)
  stats.snapshot();
#endif
  return {};
}
