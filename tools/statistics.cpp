/*
 * Reduces a series of runs to one value per field and statistic. statistics_of() walks two tables
 * of member pointers; for each field, summary_of() gathers its value from every run, summarized()
 * does the arithmetic, and the results go back into the same field of each statistic. Fields are
 * summarized independently, so the maximum may pair one run's wall time with another's user time.
 */
#include "statistics.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

namespace tarkel::tool {
namespace {

struct summary {
  std::int64_t mean;
  std::int64_t median;
  std::int64_t min;
  std::int64_t max;
  std::int64_t standard_deviation;  // 0 for a single value
};

// The summary of `values`, at least one. In long double: a sum of nanosecond counts may
// pass 64 bits.
summary summarized(std::vector<long double> values) {
  // The median needs the order, and the minimum and maximum are then the two ends.
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  long double sum = 0;
  for (const auto value : values) sum += value;
  const long double mean = sum / n;
  long double squares = 0;
  for (const auto value : values) squares += (value - mean) * (value - mean);
  // For 1, 2, 3 and 10 this is (2 + 3) / 2 = 2.5, which is stored as 3.
  const long double median =
      n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  // Dividing by n - 1 would divide by zero for a single value, hence the test. For 2 and 4 the
  // squares sum to 2, and the root of 2 / 1 is stored as 1.
  return {std::llroundl(mean), std::llroundl(median), std::llroundl(values.front()),
          std::llroundl(values.back()),
          n < 2 ? 0 : std::llroundl(std::sqrt(squares / (n - 1)))};
}

// The fields that statistics are taken of. The usage's own times are the times' source.
constexpr timer::nanosecond_count timer::cpu_times::*time_fields[] = {
    &timer::cpu_times::wall, &timer::cpu_times::user, &timer::cpu_times::system};
constexpr long rusage::*usage_fields[] = {
    &rusage::ru_maxrss,  &rusage::ru_ixrss,  &rusage::ru_idrss,  &rusage::ru_isrss,
    &rusage::ru_minflt,  &rusage::ru_majflt, &rusage::ru_nswap,  &rusage::ru_inblock,
    &rusage::ru_oublock, &rusage::ru_msgsnd, &rusage::ru_msgrcv, &rusage::ru_nsignals,
    &rusage::ru_nvcsw,   &rusage::ru_nivcsw};

// The summary of one field of `runs`, which `read` reads.
template <typename Read>
summary summary_of(const std::vector<finished_command>& runs, Read read) {
  std::vector<long double> values;
  values.reserve(runs.size());
  for (const finished_command& run : runs) values.push_back(read(run));
  return summarized(std::move(values));
}

// Puts the summary of one field, which `write` writes, into each statistic.
template <typename Write>
void store(const summary& s, series_statistics& statistics, Write write) {
  write(statistics.mean, s.mean);
  write(statistics.median, s.median);
  write(statistics.min, s.min);
  write(statistics.max, s.max);
}

}  // namespace

std::optional<series_statistics> statistics_of(
    const std::vector<finished_command>& runs) {
  if (runs.empty()) return std::nullopt;
  // Copies of the first run give a value to what the tables don't list, such as the exit status;
  // the loops below overwrite the listed fields.
  series_statistics statistics{static_cast<long>(runs.size()),
                               runs.front(),
                               runs.front(),
                               runs.front(),
                               runs.front(),
                               std::nullopt};
  // Must come before the loop over the times, which stores a deviation only where this has made
  // room for one.
  if (runs.size() > 1) statistics.standard_deviation = timer::cpu_times{};
  for (const auto field : time_fields) {
    const summary s =
        summary_of(runs, [&](const finished_command& run) { return run.times.*field; });
    store(s, statistics,
          [&](finished_command& into, std::int64_t value) { into.times.*field = value; });
    if (statistics.standard_deviation) {
      (*statistics.standard_deviation).*field = s.standard_deviation;
    }
  }
  // The counts' deviations are computed too but dropped, as the result holds deviations for the
  // times alone.
  for (const auto field : usage_fields) {
    const summary s =
        summary_of(runs, [&](const finished_command& run) { return run.usage.*field; });
    store(s, statistics, [&](finished_command& into, std::int64_t value) {
      into.usage.*field = static_cast<long>(value);
    });
  }
  return statistics;
}

}  // namespace tarkel::tool
