// What every timer's source shares: arithmetic on readings, and the running and stopped
// states written once over a timer's own sample and its own rule for subtracting two
// readings. Everything here has file-local linkage in each source that includes it.
#ifndef TARKEL_TIMER_SRC_INTERVAL_HPP
#define TARKEL_TIMER_SRC_INTERVAL_HPP

#include <sys/time.h>

#include <cstdint>

#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// The user and system time of a reading that could not be taken.
constexpr nanosecond_count unavailable = -1;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// Two's-complement arithmetic, defined for every value: a reading that passes the top of
// the range wraps, and the difference of two readings is still the interval between.
using detail::wrapping_difference;
using detail::wrapping_sum;
inline std::int64_t wrapping_product(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) *
                                   static_cast<std::uint64_t>(b));
}

inline nanosecond_count steady_clock_reading() {
  return chrono::steady_clock::now().time_since_epoch().count();
}

inline nanosecond_count nanoseconds_of(const timeval& time) {
  return wrapping_sum(wrapping_product(time.tv_sec, nanoseconds_per_second),
                      wrapping_product(time.tv_usec, 1'000));
}

// Field by field; a -1 of an unavailable reading takes part like any other value.
inline cpu_times plain_difference(const cpu_times& later, const cpu_times& earlier) {
  return {wrapping_difference(later.wall, earlier.wall),
          wrapping_difference(later.user, earlier.user),
          wrapping_difference(later.system, earlier.system)};
}

// An interval with an unavailable end is unavailable, so that no number worked out from
// a -1 is ever taken for a measurement. Real readings and their differences are never
// -1 here: they are whole microseconds, or one thread's own rising count.
inline bool lacks_processor_time(const cpu_times& record) {
  return record.user == unavailable || record.system == unavailable;
}
inline cpu_times difference_or_unavailable(const cpu_times& later,
                                           const cpu_times& earlier) {
  cpu_times interval = plain_difference(later, earlier);
  if (lacks_processor_time(later) || lacks_processor_time(earlier)) {
    interval.user = interval.system = unavailable;
  }
  return interval;
}

// A timer is `recorded` and `stopped`: while running, `recorded` is the start point;
// while stopped, the interval. `sample(cpu_times&)` takes one reading of the present,
// and `difference(later, earlier)` subtracts two records.

template <typename Sample>
void start_interval(cpu_times& recorded, bool& stopped, Sample sample) {
  stopped = false;
  sample(recorded);
}

template <typename Sample, typename Difference>
void stop_interval(cpu_times& recorded, bool& stopped, Sample sample,
                   Difference difference) {
  if (stopped) return;
  stopped = true;
  cpu_times current;
  sample(current);
  recorded = difference(current, recorded);
}

// The new start point lies the kept interval before the present, so that a later reading
// adds the kept interval to the coming period.
template <typename Sample, typename Difference>
void resume_interval(cpu_times& recorded, bool& stopped, Sample sample,
                     Difference difference) {
  if (!stopped) return;
  const cpu_times kept = recorded;
  start_interval(recorded, stopped, sample);
  recorded = difference(recorded, kept);
}

template <typename Sample, typename Difference>
cpu_times elapsed_interval(const cpu_times& recorded, bool stopped, Sample sample,
                           Difference difference) {
  if (stopped) return recorded;
  cpu_times current;
  sample(current);
  return difference(current, recorded);
}

}  // namespace
}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_SRC_INTERVAL_HPP
