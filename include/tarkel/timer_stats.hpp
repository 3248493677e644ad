// timer_stats: running statistics of many intervals of one region.
#ifndef TARKEL_TIMER_TIMER_STATS_HPP
#define TARKEL_TIMER_TIMER_STATS_HPP

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "tarkel/cpu_times.hpp"
#include "tarkel/timer_config.hpp"
#include "tarkel/timers.hpp"

namespace tarkel::timer {

// Running statistics of many intervals of one region of code: a summary of 10,000 calls
// in place of 10,000 reports.
//
//   tarkel::timer::timer_stats parse_stats{"parse"};
//   ...
//   {
//     auto timing = parse_stats.measure();  // adds the block's interval when it ends
//     parse(input);
//   }
//   std::cerr << parse_stats << '\n';
//
// Every member may be called from any number of threads at once. add() loses no
// interval, and a reading covers every interval whose add() returned before the
// reading began. Threads add to shards of their own, so that adding stays cheap under
// contention; a reading combines all shards, and costs far more than an add().
//
// Processor time counts only from the intervals that have it: an interval with -1 in
// `user` or `system`, as a timer leaves one that it could not read, adds its wall time
// alone. count() counts every interval, cpu_time_count() those with processor time; the
// wall statistics cover the first, the user and system statistics the second.
//
// Each statistic is a cpu_times taken field by field, in nanoseconds. Sums are exact
// for any 2^64 intervals, so the mean and the (population) standard deviation are exact
// before they are rounded to the nearest nanosecond, halves away from zero; a deviation
// beyond the range of nanosecond_count shows as its largest value. Wall statistics of
// no intervals are 0; user and system statistics of no intervals with processor time
// are -1, as in an interval without it.
//
// Neither copyable nor movable: threads and pending measurements refer to it by its
// address. Keep it where they all reach it, for example in static storage.
class timer_stats {
 public:
  // Measures with a precise_cpu_timer from its construction to its destruction, then
  // adds the interval to the statistics that made it, which must outlive it. Movable,
  // so that a function can hand one on; a moved-from one adds nothing.
  class measurement {
   public:
    measurement(measurement&& other) noexcept
        : stats(std::exchange(other.stats, nullptr)), timer(other.timer) {}
    measurement(const measurement&) = delete;
    measurement& operator=(const measurement&) = delete;
    ~measurement() {
      if (stats != nullptr) stats->add(timer.elapsed());
    }

   private:
    friend class timer_stats;
    explicit measurement(timer_stats& owner) noexcept : stats(&owner) {}

    timer_stats* stats;       // null once moved from
    precise_cpu_timer timer;  // last, so that it starts after the rest is built
  };

  TARKEL_TIMER_API explicit timer_stats(std::string name);
  TARKEL_TIMER_API ~timer_stats();
  timer_stats(const timer_stats&) = delete;
  timer_stats& operator=(const timer_stats&) = delete;

  TARKEL_TIMER_API const std::string& name() const noexcept;

  TARKEL_TIMER_API void add(const cpu_times& interval) noexcept;

  // A measurement of the caller's scope: `auto timing = stats.measure();`.
  [[nodiscard]] measurement measure() noexcept { return measurement(*this); }

  TARKEL_TIMER_API std::uint64_t count() const noexcept;
  TARKEL_TIMER_API std::uint64_t cpu_time_count() const noexcept;

  // The sum, wrapping past the range of nanosecond_count as intervals do.
  TARKEL_TIMER_API cpu_times total() const noexcept;
  TARKEL_TIMER_API cpu_times min() const noexcept;
  TARKEL_TIMER_API cpu_times max() const noexcept;
  TARKEL_TIMER_API cpu_times mean() const noexcept;
  TARKEL_TIMER_API cpu_times stddev() const noexcept;

  // Writes one line, without a line end, from one reading of the statistics:
  //
  //   parse: 3 intervals; wall mean 1.500ms, stddev 408.248us, min 1.000ms, max
  //   2.000ms; total user 2.000ms, system 1.000ms
  //
  // (one line, wrapped here). Where some intervals lack processor time, the totals end
  // in "over N intervals"; where all do, they read "n/a"; with no intervals, the line
  // ends after "0 intervals". A duration has three decimals in the largest of s, ms and
  // us that shows it, rounded, as at least 1, otherwise it is whole ns; the digits are
  // the classic locale's. Written as a std::string is: in one write, a width pads the
  // whole line, and a failed write sets badbit.
  TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                   const timer_stats& stats);

 private:
  struct state;
  std::unique_ptr<state> shared;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_TIMER_STATS_HPP
