// timer_stats: running statistics of many intervals of one region.
#ifndef TARKEL_TIMER_TIMER_STATS_HPP
#define TARKEL_TIMER_TIMER_STATS_HPP

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "tarkel/cpu_times.hpp"
#include "tarkel/timer_config.hpp"
#include "tarkel/timers.hpp"

namespace tarkel::timer {

namespace detail {
struct sums;
}  // namespace detail

// A statistic of each field on its own, such as the least wall, the least user and the
// least system time: three numbers that may come from three different intervals. Their
// user + system is no interval's processor time, so cpu_time() does not compile here;
// the summary's cpu_min(), cpu_max(), cpu_percentile() and cpu_stddev() give the
// statistics of each interval's user + system. Converts to cpu_times.
struct fieldwise_cpu_times : cpu_times {
  template <typename Unused = void>
  std::chrono::nanoseconds cpu_time() const noexcept {
    static_assert(!std::is_void_v<Unused>,
                  "a statistic taken field by field adds one interval's user time to "
                  "another's system time: use the summary's cpu_min(), cpu_max(), "
                  "cpu_percentile() or cpu_stddev()");
    return {};
  }
};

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
// Every member may be called from any number of threads at once, and a program may
// keep any number of statistics. add() loses no interval, and a reading covers every
// interval whose add() returned before the reading began. Each thread adds to a shard
// of its own, found by the thread's index into the statistics' own table, so that
// adding stays cheap under contention and with many statistics per thread; a reading
// combines all shards into a summary, and costs far more than an add(). A reading
// never makes an adder wait: an add() that finds its shard held by a reading goes to a
// spare shard. A reading waits only for adds in progress, all of them together.
//
// add() is async-signal-safe, and so is the destructor of a measurement with a
// thread_cpu_timer, measure()'s: a signal handler may add on any thread, even one it
// interrupted in the middle of an add() or a reading of the same statistics; that add
// goes to a spare shard, nothing is lost and nothing waits for the interrupted thread.
// No other member is. Each copy of the library in the process (a plugin with the
// static library inside) may add to any statistics; each statistics keeps only its own
// intervals, whichever copy's code adds them.
//
// Memory: 16 KiB for each thread that has added, plus 16 KiB for each further 31
// powers of two that its intervals' fields reach (56 KiB resident for wall, user,
// system and processor times that each span 1 us to 10 s), taken from the system with
// mmap, not from the heap. A thread that
// ends hands its shard to the next thread that starts, so that memory and the cost of
// a reading follow the most threads alive at once, not how many ever lived. Where
// memory runs out, add() still returns at once, and the interval counts in every
// statistic but the percentiles.
//
// After fork(), the child's statistics hold what the parent's held at the fork, but
// for an interval that another thread of the parent was adding at that moment, which
// may count in part or not at all; every member works in the child.
//
// Processor time counts only from the intervals that have it: an interval with -1 in
// `user` or `system`, as a timer leaves one that it could not read, adds its wall time
// alone. count() counts every interval, cpu_time_count() those with processor time; the
// wall statistics cover the first, the user, system and processor-time statistics the
// second. An interval's processor time is its user + system, held at the ends of the
// range of nanosecond_count where the sum passes them.
//
// Each statistic of wall, user and system time is taken field by field, in
// nanoseconds: a fieldwise_cpu_times. Sums are exact for any 2^64 intervals, so the
// mean and the standard deviations are exact before they are rounded to the nearest
// nanosecond, halves away from zero; a mean or a deviation beyond the range of
// nanosecond_count shows as its nearest value in it. Wall statistics of no intervals
// are 0; user, system and processor-time statistics of no intervals with processor
// time are -1, as in an interval without it.
//
// Neither copyable nor movable: threads and pending measurements refer to it by its
// address. Keep it where they all reach it, for example in static storage: one there
// outlives threads that still add while the program exits, as it never hands its
// memory back.
class timer_stats {
 public:
  // Measures with `Timer` from its construction to its destruction, then adds the
  // interval to the statistics that made it, which must outlive it. Movable, so that a
  // function can hand one on; a moved-from one adds nothing. With the thread_cpu_timer
  // a measurement that ends on another thread adds its wall time alone. `Timer` is any
  // default-constructible type, started by its construction, whose `elapsed()` returns
  // the cpu_times of the interval so far.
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
  // percentiles. Wall percentiles cover every interval, user, system and processor-time
  // percentiles those with processor time, as the other statistics do.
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
    TARKEL_TIMER_API fieldwise_cpu_times min() const noexcept;
    TARKEL_TIMER_API fieldwise_cpu_times max() const noexcept;
    TARKEL_TIMER_API cpu_times mean() const noexcept;
    // The population standard deviation: sqrt(sum of (x - mean)^2 / n).
    TARKEL_TIMER_API fieldwise_cpu_times stddev() const noexcept;
    // The sample standard deviation: sqrt(sum of (x - mean)^2 / (n - 1)), 0 for one
    // interval, the estimate of a larger population's deviation from a sample of it.
    TARKEL_TIMER_API fieldwise_cpu_times sample_stddev() const noexcept;

    // The nearest-rank percentile: the value of the ceil(q n / 100)-th smallest
    // interval, the first for q = 0, q clamped to [0, 100]; a q that is NaN gives the
    // smallest. From a histogram of 64 buckets per power of two: within 1% or 1 ns,
    // whichever is larger, of the exact value for intervals from 0 to 2^63 ns, and
    // exact for the smallest and the largest. An interval below 0 counts as 0 here,
    // though the result stays within min() and max().
    TARKEL_TIMER_API fieldwise_cpu_times percentile(double q) const noexcept;
    fieldwise_cpu_times median() const noexcept { return percentile(50); }

    // The statistics of each interval's processor time, user + system, over the
    // intervals with processor time; -1 ns where there are none. The percentile is
    // percentile()'s, as exact.
    TARKEL_TIMER_API std::chrono::nanoseconds cpu_min() const noexcept;
    TARKEL_TIMER_API std::chrono::nanoseconds cpu_max() const noexcept;
    TARKEL_TIMER_API std::chrono::nanoseconds cpu_mean() const noexcept;
    TARKEL_TIMER_API std::chrono::nanoseconds cpu_stddev() const noexcept;
    TARKEL_TIMER_API std::chrono::nanoseconds cpu_percentile(double q) const noexcept;
    std::chrono::nanoseconds cpu_median() const noexcept { return cpu_percentile(50); }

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
  // clock ticks of times(). A temporary's measurement would outlive it, and does not
  // compile.
  template <typename Timer = thread_cpu_timer>
  [[nodiscard]] basic_measurement<Timer> measure() & noexcept {
    return basic_measurement<Timer>(*this);
  }
  template <typename Timer = thread_cpu_timer>
  basic_measurement<Timer> measure() && = delete;

  // Everything, in one reading. Where memory for the summary runs out, throws
  // std::bad_alloc and leaves the statistics as they were.
  [[nodiscard]] TARKEL_TIMER_API summary snapshot() const;
  // The summary of the intervals since the last take() or reset(), which it empties
  // in the same step: an interval is in exactly one take(). One that throws
  // std::bad_alloc empties nothing, so the next take() has every interval.
  [[nodiscard]] TARKEL_TIMER_API summary take();
  TARKEL_TIMER_API void reset() noexcept;

  // Each a reading of its own; snapshot() gives them together.
  TARKEL_TIMER_API std::uint64_t count() const noexcept;
  TARKEL_TIMER_API std::uint64_t cpu_time_count() const noexcept;
  TARKEL_TIMER_API cpu_times total() const noexcept;
  TARKEL_TIMER_API fieldwise_cpu_times min() const noexcept;
  TARKEL_TIMER_API fieldwise_cpu_times max() const noexcept;
  TARKEL_TIMER_API cpu_times mean() const noexcept;
  TARKEL_TIMER_API fieldwise_cpu_times stddev() const noexcept;

  // Writes one line, without a line end, from one reading of the statistics:
  //
  //   parse: 3 intervals; wall mean 1.500ms, stddev 408.248us, min 1.000ms, max
  //   2.000ms, median 1.499ms, p99 2.000ms; total user 2.000ms, system 1.000ms; cpu
  //   mean 1.000ms, median 750.000us, p99 1.500ms
  //
  // (one line, wrapped here; a median or a p99 is the middle of its histogram bucket,
  // but where it is the smallest or the largest interval). Where some intervals lack
  // processor time, the totals end in "over N intervals"; where all do, they read
  // "n/a" and the cpu part is left out; with no intervals, the line ends after "0
  // intervals". The cpu part gives the statistics of user + system per interval with
  // processor time. A duration has three decimals in the largest of s, ms and us that
  // shows it, rounded, as at least 1, otherwise it is whole ns; the digits are the
  // classic locale's. Written as a report is: in one write, a width pads the whole
  // line and is then 0; a failed write sets badbit, and throws only where badbit is in
  // the stream's exceptions().
  TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                   const timer_stats& stats);

 private:
  struct state;
  // Not a smart pointer: a destroyed statistics in static storage keeps its state's
  // address for the threads that still add while the program exits.
  state* const shared;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_TIMER_STATS_HPP
