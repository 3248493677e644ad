#include "statistics.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tarkel::tool {
namespace {

// The fields that statistics are taken of. The usage's own times are the times' source.
constexpr timer::nanosecond_count timer::cpu_times::*time_fields[] = {
    &timer::cpu_times::wall, &timer::cpu_times::user, &timer::cpu_times::system};
constexpr long rusage::*usage_fields[] = {
    &rusage::ru_maxrss,  &rusage::ru_ixrss,  &rusage::ru_idrss,  &rusage::ru_isrss,
    &rusage::ru_minflt,  &rusage::ru_majflt, &rusage::ru_nswap,  &rusage::ru_inblock,
    &rusage::ru_oublock, &rusage::ru_msgsnd, &rusage::ru_msgrcv, &rusage::ru_nsignals,
    &rusage::ru_nvcsw,   &rusage::ru_nivcsw};

// The exact median of `values`, at least one: of an even number, the mean of the middle
// two, its half away from zero.
std::int64_t median_of(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  const std::int64_t high = *middle;
  const std::int64_t low = *std::max_element(values.begin(), middle);
  const auto gap = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::int64_t below = low + static_cast<std::int64_t>(gap / 2);
  return gap % 2 == 1 && below >= 0 ? below + 1 : below;
}

// The library's statistics of one field of `runs`, which `read` reads, taken as the wall
// time of an interval: a count's mean is then exact as the times' is.
template <typename Read>
timer::timer_stats::summary summary_of(const std::vector<finished_command>& runs,
                                       Read read) {
  timer::timer_stats field{"field"};
  for (const finished_command& run : runs) field.add({read(run), 0, 0});
  return field.snapshot();
}

template <typename Read>
std::int64_t median_of(const std::vector<finished_command>& runs, Read read) {
  std::vector<std::int64_t> values;
  values.reserve(runs.size());
  for (const finished_command& run : runs) values.push_back(read(run));
  return median_of(std::move(values));
}

}  // namespace

std::optional<series_statistics> statistics_of(
    const std::vector<finished_command>& runs) {
  if (runs.empty()) return std::nullopt;
  series_statistics statistics{static_cast<long>(runs.size()),
                               runs.front(),
                               runs.front(),
                               runs.front(),
                               runs.front(),
                               std::nullopt};
  timer::timer_stats times{"times"};
  for (const finished_command& run : runs) times.add(run.times);
  const timer::timer_stats::summary summary = times.snapshot();
  statistics.mean.times = summary.mean();
  statistics.min.times = summary.min();
  statistics.max.times = summary.max();
  if (runs.size() > 1) statistics.standard_deviation = summary.sample_stddev();
  for (const auto field : time_fields) {
    statistics.median.times.*field =
        median_of(runs, [&](const finished_command& run) { return run.times.*field; });
  }
  for (const auto field : usage_fields) {
    const auto read = [&](const finished_command& run) -> std::int64_t {
      return run.usage.*field;
    };
    const timer::timer_stats::summary counts = summary_of(runs, read);
    statistics.mean.usage.*field = static_cast<long>(counts.mean().wall);
    statistics.min.usage.*field = static_cast<long>(counts.min().wall);
    statistics.max.usage.*field = static_cast<long>(counts.max().wall);
    statistics.median.usage.*field = static_cast<long>(median_of(runs, read));
  }
  return statistics;
}

}  // namespace tarkel::tool
