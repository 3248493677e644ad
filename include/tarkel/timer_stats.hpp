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

namespace detail {
struct sums;
}  // namespace detail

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
//   log_line(parse_stats.take());  // every 10 s: the last 10 s, and starts afresh
//
// Every member may be called from any number of threads at once. add() loses no
// interval, and a reading covers every interval whose add() returned before the
// reading began. Each thread adds to a shard of its own, found through a thread-local
// pointer, so that adding stays cheap under contention; a reading combines all shards
// into a summary, and costs far more than an add().
//
// add() is async-signal-safe, and so is the destructor of a measurement with a
// thread_cpu_timer, measure()'s: a signal handler may add on any thread, even one it
// interrupted in the middle of an add() or a reading of the same statistics; that add
// goes to a spare shard, nothing is lost and nothing waits for the interrupted thread.
// No other member is.
//
// Memory: 16 KiB for each thread that has added, plus 16 KiB for each further 31
// powers of two that its intervals' fields reach (48 KiB for fields that each span
// 1 us to 10 s), taken from the system with mmap, not from the heap; a thread that ends
// leaves its shard to the next thread that gets its thread-local storage. Where that
// memory runs out, an interval still counts in every statistic but the percentiles.
//
// Processor time counts only from the intervals that have it: an interval with -1 in
// `user` or `system`, as a timer leaves one that it could not read, adds its wall time
// alone. count() counts every interval, cpu_time_count() those with processor time; the
// wall statistics cover the first, the user and system statistics the second.
//
// Each statistic is a cpu_times taken field by field, in nanoseconds. Sums are exact
// for any 2^64 intervals, so the mean and the standard deviations are exact before they
// are rounded to the nearest nanosecond, halves away from zero; a deviation beyond the
// range of nanosecond_count shows as its largest value. Wall statistics of no intervals
// are 0; user and system statistics of no intervals with processor time are -1, as in
// an interval without it.
//
// Neither copyable nor movable: threads and pending measurements refer to it by its
// address. Keep it where they all reach it, for example in static storage.
class timer_stats {
 public:
  // Measures with `Timer` from its construction to its destruction, then adds the
  // interval to the statistics that made it, which must outlive it. Movable, so that a
  // function can hand one on; a moved-from one adds nothing. With the thread_cpu_timer
  // a measurement that ends on another thread adds its wall time alone.
  template <typename Timer = thread_cpu_timer>
  class basic_measurement {
   public:
    basic_measurement(basic_measurement&& other) noexcept
        : stats(std::exchange(other.stats, nullptr)), timer(other.timer) {}
    basic_measurement(const basic_measurement&) = delete;
    basic_measurement& operator=(const basic_measurement&) = delete;
    ~basic_measurement() {
      if (stats != nullptr) stats->add(timer.elapsed());
    }

   private:
    friend class timer_stats;
    explicit basic_measurement(timer_stats& owner) noexcept : stats(&owner) {}

    timer_stats* stats;  // null once moved from
    Timer timer;         // last, so that it starts after the rest is built
  };
  using measurement = basic_measurement<thread_cpu_timer>;

  // One reading of the statistics, a value: the same statistics as timer_stats', and
  // percentiles. Wall percentiles cover every interval, user and system percentiles
  // those with processor time, as the other statistics do.
  class summary {
   public:
    // No intervals.
    TARKEL_TIMER_API summary() noexcept;
    TARKEL_TIMER_API summary(const summary& other);
    TARKEL_TIMER_API summary(summary&& other) noexcept;
    TARKEL_TIMER_API summary& operator=(const summary& other);
    TARKEL_TIMER_API summary& operator=(summary&& other) noexcept;
    TARKEL_TIMER_API ~summary();

    TARKEL_TIMER_API std::uint64_t count() const noexcept;
    TARKEL_TIMER_API std::uint64_t cpu_time_count() const noexcept;
    // The sum, wrapping past the range of nanosecond_count as intervals do.
    TARKEL_TIMER_API cpu_times total() const noexcept;
    TARKEL_TIMER_API cpu_times min() const noexcept;
    TARKEL_TIMER_API cpu_times max() const noexcept;
    TARKEL_TIMER_API cpu_times mean() const noexcept;
    // The population standard deviation: sqrt(sum of (x - mean)^2 / n).
    TARKEL_TIMER_API cpu_times stddev() const noexcept;
    // The sample standard deviation: sqrt(sum of (x - mean)^2 / (n - 1)), 0 for one
    // interval, the estimate of a larger population's deviation from a sample of it.
    TARKEL_TIMER_API cpu_times sample_stddev() const noexcept;

    // The nearest-rank percentile: the value of the ceil(q n / 100)-th smallest
    // interval, the first for q = 0, q clamped to [0, 100]. From a histogram of 64
    // buckets per power of two: within 1% or 1 ns, whichever is larger, of the exact
    // value for intervals from 0 to 2^63 ns, and exact for the smallest and the largest.
    // An interval below 0 counts as 0 here, though the result stays within min()
    // and max().
    TARKEL_TIMER_API cpu_times percentile(double q) const noexcept;
    cpu_times median() const noexcept { return percentile(50); }

    // Merges `other` in: the summary of both summaries' intervals, as if recorded
    // together, percentiles included.
    TARKEL_TIMER_API summary& operator+=(const summary& other);

    // Writes the line of timer_stats' operator<<, without the name and its ": ".
    TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                     const summary& summary);

   private:
    friend class timer_stats;
    TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                     const timer_stats& stats);
    struct contents;
    std::string line() const;
    const detail::sums* sums() const noexcept;
    std::unique_ptr<contents> held;  // null for no intervals
  };

  TARKEL_TIMER_API explicit timer_stats(std::string name);
  TARKEL_TIMER_API ~timer_stats();
  timer_stats(const timer_stats&) = delete;
  timer_stats& operator=(const timer_stats&) = delete;

  TARKEL_TIMER_API const std::string& name() const noexcept;

  // Async-signal-safe.
  TARKEL_TIMER_API void add(const cpu_times& interval) noexcept;

  // A measurement of the caller's scope: `auto timing = stats.measure();`, with the
  // calling thread's processor time. `stats.measure<precise_cpu_timer>()` counts the
  // whole process's and its waited-for children's instead, for a region whose work
  // runs in other threads or processes it waits for; `measure<cpu_timer>()`, in the
  // clock ticks of times().
  template <typename Timer = thread_cpu_timer>
  [[nodiscard]] basic_measurement<Timer> measure() noexcept {
    return basic_measurement<Timer>(*this);
  }

  // Everything, in one reading.
  TARKEL_TIMER_API summary snapshot() const;
  // The summary of the intervals since the last take() or reset(), which it empties
  // in the same step: an interval is in exactly one take().
  TARKEL_TIMER_API summary take();
  TARKEL_TIMER_API void reset() noexcept;

  // Each a reading of its own; snapshot() gives them together.
  TARKEL_TIMER_API std::uint64_t count() const noexcept;
  TARKEL_TIMER_API std::uint64_t cpu_time_count() const noexcept;
  TARKEL_TIMER_API cpu_times total() const noexcept;
  TARKEL_TIMER_API cpu_times min() const noexcept;
  TARKEL_TIMER_API cpu_times max() const noexcept;
  TARKEL_TIMER_API cpu_times mean() const noexcept;
  TARKEL_TIMER_API cpu_times stddev() const noexcept;

  // Writes one line, without a line end, from one reading of the statistics:
  //
  //   parse: 3 intervals; wall mean 1.500ms, stddev 408.248us, min 1.000ms, max
  //   2.000ms, median 1.499ms, p99 2.000ms; total user 2.000ms, system 1.000ms; cpu
  //   mean 1.000ms
  //
  // (one line, wrapped here; the median is the middle of its histogram bucket). Where
  // some intervals lack processor time, the totals end in "over N intervals"; where all
  // do, they read "n/a" and the cpu mean is left out; with no intervals, the line ends
  // after "0 intervals". The cpu mean is that of user
  // + system per interval with processor time. A duration has three decimals in the
  // largest of s, ms and us that shows it, rounded, as at least 1, otherwise it is
  // whole ns; the digits are the classic locale's. Written as a report is: in one
  // write, a width pads the whole line and is then 0; a failed write sets badbit, and
  // throws only where badbit is in the stream's exceptions().
  TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                   const timer_stats& stats);

 private:
  struct state;
  std::unique_ptr<state> shared;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_TIMER_STATS_HPP
