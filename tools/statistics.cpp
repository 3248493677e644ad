#include "statistics.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

// The mean of at most INT_MAX values, exactly: `whole` + `remainder` / n, with
// 0 <= remainder < n. Taken from each value's quotient and remainder by n, which no sum
// of them can overflow, so that no wider integer is needed.
struct exact_mean {
  std::int64_t whole = 0;
  std::int64_t remainder = 0;
  std::int64_t count = 1;

  // Rounded to the nearest whole number, halves away from zero.
  std::int64_t rounded() const {
    const bool up = whole >= 0 ? 2 * remainder >= count : 2 * remainder > count;
    return up ? whole + 1 : whole;
  }
};

exact_mean mean_of(const std::vector<std::int64_t>& values) {
  exact_mean mean;
  mean.count = static_cast<std::int64_t>(values.size());
  for (const std::int64_t value : values) {
    std::int64_t quotient = value / mean.count;
    std::int64_t remainder = value % mean.count;
    if (remainder < 0) {  // floor division
      quotient -= 1;
      remainder += mean.count;
    }
    mean.whole += quotient;
    mean.remainder += remainder;  // under count squared, below 2^62
  }
  mean.whole += mean.remainder / mean.count;
  mean.remainder %= mean.count;
  return mean;
}

// The statistics of one field over the runs, in the field's own unit.
struct field_statistics {
  std::int64_t mean;
  std::int64_t median;
  std::int64_t min;
  std::int64_t max;
  std::int64_t sample_deviation;  // over n - 1; 0 for one value
};

// The exact median of sorted `values`, at least one: of an even number, the mean of the
// middle two, its half away from zero.
std::int64_t median_of_sorted(const std::vector<std::int64_t>& values) {
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return mean_of({values[middle - 1], values[middle]}).rounded();
}

// The sample standard deviation about the exact mean, rounded to the nearest unit;
// beyond the range of the field, its largest value.
std::int64_t sample_deviation_of(const std::vector<std::int64_t>& values,
                                 const exact_mean& mean) {
  if (values.size() < 2) return 0;
  const long double fraction =
      static_cast<long double>(mean.remainder) / static_cast<long double>(mean.count);
  long double squares = 0;
  for (const std::int64_t value : values) {
    const long double gap =
        static_cast<long double>(value) - static_cast<long double>(mean.whole) - fraction;
    squares += gap * gap;
  }
  const long double deviation =
      std::sqrt(squares / static_cast<long double>(values.size() - 1));
  if (!(deviation < static_cast<long double>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(std::llround(deviation));
}

field_statistics statistics_of_field(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const exact_mean mean = mean_of(values);
  return {mean.rounded(), median_of_sorted(values), values.front(), values.back(),
          sample_deviation_of(values, mean)};
}

template <typename Read>
field_statistics statistics_of_field(const std::vector<finished_command>& runs,
                                     Read read) {
  std::vector<std::int64_t> values;
  values.reserve(runs.size());
  for (const finished_command& run : runs) values.push_back(read(run));
  return statistics_of_field(std::move(values));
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
  timer::cpu_times deviation{};
  for (const auto field : time_fields) {
    const field_statistics of = statistics_of_field(
        runs, [&](const finished_command& run) { return run.times.*field; });
    statistics.mean.times.*field = of.mean;
    statistics.median.times.*field = of.median;
    statistics.min.times.*field = of.min;
    statistics.max.times.*field = of.max;
    deviation.*field = of.sample_deviation;
  }
  if (runs.size() > 1) statistics.standard_deviation = deviation;
  for (const auto field : usage_fields) {
    const field_statistics of = statistics_of_field(
        runs,
        [&](const finished_command& run) -> std::int64_t { return run.usage.*field; });
    statistics.mean.usage.*field = static_cast<long>(of.mean);
    statistics.median.usage.*field = static_cast<long>(of.median);
    statistics.min.usage.*field = static_cast<long>(of.min);
    statistics.max.usage.*field = static_cast<long>(of.max);
  }
  return statistics;
}

std::vector<std::size_t> outliers_of(const std::vector<finished_command>& runs) {
  std::vector<std::size_t> outliers;
  if (runs.size() < 5) return outliers;
  std::vector<std::int64_t> walls;
  walls.reserve(runs.size());
  for (const finished_command& run : runs) walls.push_back(run.times.wall);
  std::vector<std::int64_t> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  const auto median = static_cast<double>(median_of_sorted(sorted));
  std::vector<double> distances;
  distances.reserve(walls.size());
  for (const std::int64_t wall : walls) {
    distances.push_back(std::abs(static_cast<double>(wall) - median));
  }
  std::vector<double> ordered = distances;
  std::sort(ordered.begin(), ordered.end());
  const std::size_t middle = ordered.size() / 2;
  const double deviation = ordered.size() % 2 == 1
                               ? ordered[middle]
                               : (ordered[middle - 1] + ordered[middle]) / 2;
  if (deviation == 0) return outliers;
  constexpr double threshold = 14;
  for (std::size_t at = 0; at < distances.size(); ++at) {
    if (0.6745 * distances[at] / deviation > threshold) outliers.push_back(at);
  }
  return outliers;
}

}  // namespace tarkel::tool
