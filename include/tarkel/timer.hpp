// Wall-clock and processor-time measurement, and one-line reports of it.
//
//   tarkel::timer::precise_cpu_timer timer;
//   work();
//   timer.stop();
//   std::chrono::nanoseconds spent = timer.elapsed().cpu_time();
#ifndef TARKEL_TIMER_HPP
#define TARKEL_TIMER_HPP

// The library's version. The build reads it from here, so the packages, the CMake
// package and tarkel-time --version carry the same numbers.
#define TARKEL_TIMER_VERSION_MAJOR 1
#define TARKEL_TIMER_VERSION_MINOR 2
#define TARKEL_TIMER_VERSION_PATCH 0

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <locale>
#include <memory>
#include <string>
#include <utility>

#define TARKEL_TIMER_API __attribute__((visibility("default")))

namespace tarkel::timer {

// A signed count of nanoseconds. Its range, +/-2^63 ns, is about +/-292 years.
using nanosecond_count = std::int64_t;

namespace detail {
// Two's-complement arithmetic, defined for every value, as the timers' own: a sum that
// passes the top of the range wraps, and a difference across it is still right.
constexpr nanosecond_count wrapping_sum(nanosecond_count a, nanosecond_count b) noexcept {
  return static_cast<nanosecond_count>(static_cast<std::uint64_t>(a) +
                                       static_cast<std::uint64_t>(b));
}
constexpr nanosecond_count wrapping_difference(nanosecond_count a,
                                               nanosecond_count b) noexcept {
  return static_cast<nanosecond_count>(static_cast<std::uint64_t>(a) -
                                       static_cast<std::uint64_t>(b));
}
}  // namespace detail

// A reading of the clocks, or the difference of two readings.
//
// As a reading, `wall` is a steady-clock count from an arbitrary origin, and `user`
// and `system` are the processor time used so far, as the timer that took the reading
// counts it. Both are -1 when processor time is unavailable. As a difference, each
// field is the later reading minus the earlier one.
//
// A value: intervals add up with `total += timer.elapsed();`, and the fields come out
// as std::chrono durations for logging. An aggregate, laid out as its three fields.
struct cpu_times {
  nanosecond_count wall;
  nanosecond_count user;
  nanosecond_count system;

  // The fields as durations. An unavailable reading's -1 shows as -1 ns.
  constexpr std::chrono::nanoseconds wall_time() const noexcept {
    return std::chrono::nanoseconds(wall);
  }
  constexpr std::chrono::nanoseconds user_time() const noexcept {
    return std::chrono::nanoseconds(user);
  }
  constexpr std::chrono::nanoseconds system_time() const noexcept {
    return std::chrono::nanoseconds(system);
  }

  // User plus system time, wrapping as the fields' arithmetic does. Where either is -1,
  // processor time is unavailable and this is -1 ns too, never a measured-looking -2 ns.
  constexpr std::chrono::nanoseconds cpu_time() const noexcept {
    if (user == -1 || system == -1) return std::chrono::nanoseconds(-1);
    return std::chrono::nanoseconds(detail::wrapping_sum(user, system));
  }
};

// Field by field, wrapping at the ends of the range. A -1 of an unavailable reading
// takes part like any other value: a total over intervals that may lack processor time
// is only as good as each of them.
constexpr cpu_times operator+(const cpu_times& a, const cpu_times& b) noexcept {
  return {detail::wrapping_sum(a.wall, b.wall), detail::wrapping_sum(a.user, b.user),
          detail::wrapping_sum(a.system, b.system)};
}
constexpr cpu_times operator-(const cpu_times& a, const cpu_times& b) noexcept {
  return {detail::wrapping_difference(a.wall, b.wall),
          detail::wrapping_difference(a.user, b.user),
          detail::wrapping_difference(a.system, b.system)};
}
constexpr cpu_times& operator+=(cpu_times& a, const cpu_times& b) noexcept {
  return a = a + b;
}
constexpr cpu_times& operator-=(cpu_times& a, const cpu_times& b) noexcept {
  return a = a - b;
}
constexpr bool operator==(const cpu_times& a, const cpu_times& b) noexcept {
  return a.wall == b.wall && a.user == b.user && a.system == b.system;
}
constexpr bool operator!=(const cpu_times& a, const cpu_times& b) noexcept {
  return !(a == b);
}

// Measures wall, user and system time over one or more running periods.
//
// A timer runs from its construction. `stop()` keeps the interval so far, `resume()`
// adds the coming period to it, and `start()` begins afresh. Each operation that needs
// the present time reads the clocks once; the others read nothing. A copyable value;
// one thread at a time may use an object.
//
// Processor time is the process's and its terminated, waited-for children's, from
// times(), in clock ticks (10 ms on Linux): a stretch shorter than a tick reads 0 or a
// whole tick. Choose it for stretches of a second or more, or where the ticks must
// match other tools that count them; otherwise precise_cpu_timer reads the same times
// to the microsecond. An unavailable reading's -1 enters the subtraction like any
// other value.
class cpu_timer {
 public:
  cpu_timer() { start(); }

  // Starts afresh from now, running or stopped; any kept interval is dropped.
  TARKEL_TIMER_API void start();

  // Ends the running period and keeps the interval. Does nothing on a stopped timer.
  TARKEL_TIMER_API void stop();

  // Runs again, adding the coming period to the kept interval. Does nothing on a
  // running timer.
  TARKEL_TIMER_API void resume();

  // The interval so far: the kept one on a stopped timer, without reading the clocks;
  // on a running timer, the time since the start, which stays where it was.
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 private:
  cpu_times recorded;  // running: the start point; stopped: the interval
  bool stopped;
};

// Measures as cpu_timer does, with processor time to the microsecond.
//
// The same operations with the same meaning, over the process's and its terminated,
// waited-for children's user and system time, from getrusage(RUSAGE_SELF) and
// getrusage(RUSAGE_CHILDREN). Choose it to time the whole process, short stretches
// included. Other threads that are running count up to their last scheduler tick, as
// in the kernel's own process clock. An interval with an end that could not be read has
// -1 in `user` and `system`, never a number worked out from a failed reading.
class precise_cpu_timer {
 public:
  precise_cpu_timer() { start(); }

  TARKEL_TIMER_API void start();
  TARKEL_TIMER_API void stop();
  TARKEL_TIMER_API void resume();
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 protected:
  struct unstarted {};
  // Takes no sample, for a derived timer that starts this one once its own members are
  // made; until then the timer is stopped with an empty interval.
  explicit precise_cpu_timer(unstarted) noexcept : recorded{}, stopped(true) {}

 private:
  cpu_times recorded;  // running: the start point; stopped: the interval
  bool stopped;
};

// Measures as cpu_timer does, over the processor time of one thread: the one that
// started it.
//
// The same operations with the same meaning, over that thread's user and system time,
// to the microsecond, from getrusage(RUSAGE_THREAD) read after the thread's CPU clock,
// which brings the usage up to date. Where the platform has no RUSAGE_THREAD, the CPU
// clock gives the total, in `user`, and `system` is 0. Choose it to time one thread's
// own work in a program whose other threads are busy too. A reading taken on any other
// thread, that of a child process included however it was made, has -1 in `user` and
// `system` and a real `wall`; so has an interval with an end read there or not read at
// all. It never holds another thread's time, whichever copy of the library in the
// process takes the reading, a reloaded one's included. A copy belongs to the thread
// that started the original. Every operation is async-signal-safe, so a signal handler
// may time itself whatever its thread was doing, a first sample in the process included.
class thread_cpu_timer {
 public:
  thread_cpu_timer() { start(); }

  // Starts afresh from now, for the calling thread.
  TARKEL_TIMER_API void start();
  TARKEL_TIMER_API void stop();
  TARKEL_TIMER_API void resume();
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 protected:
  struct unstarted {};
  // Takes no sample, for a derived timer that starts this one once its own members are
  // made; until then the timer is stopped with an empty interval of no thread.
  explicit thread_cpu_timer(unstarted) noexcept : recorded{}, owner(0), stopped(true) {}

 private:
  cpu_times recorded;   // running: the start point; stopped: the interval
  std::uint64_t owner;  // the identity of the thread that started the interval
  bool stopped;
};

// The decimal places used where none are given, or where a negative count is given.
inline constexpr short default_decimal_places = 6;

// The report that the default format gives, as in
// " 1.234568s wall, 0.987654s user + 0.012346s system = 1.000000s CPU (81.0%)\n".
// A constant, so that it is ready before any static initialiser runs.
inline constexpr char default_format[] =
    " %ws wall, %us user + %ss system = %ts CPU (%p%)\n";

// Renders `times` as text under the report language. In `format`, read up to its first
// NUL byte, each directive stands for a number:
//
//   %w  wall seconds           %t  user + system seconds
//   %u  user seconds           %p  %t as a percentage of %w, with one decimal place,
//   %s  system seconds             or "n/a" when either is under one millisecond
//
// Every other byte, including a '%' that starts no directive, is copied as it is.
// Seconds are fixed-point with `places` decimals (above 9 means 9, negative means 6),
// rounded from the double nearest to them, in the global locale. Any record formats,
// -1 fields included. Throws only what the standard library throws when memory runs
// out, or what a number facet of the global locale throws, and then returns no text.
//
// Each call copies the global locale, as std::locale() does, and so sees every earlier
// std::locale::global. Where the global locale is not the classic one, the copy takes
// the standard library's global locale lock: a caller on many threads at once passes a
// locale of its own instead.
TARKEL_TIMER_API std::string format(const cpu_times& times, short places,
                                    const std::string& format);

// The same in `locale`, whose number facets' exceptions it passes on; it takes no lock,
// so a thread can keep one, such as a copy of std::locale() made once, for all its
// reports.
TARKEL_TIMER_API std::string format(const cpu_times& times, short places,
                                    const std::string& format, const std::locale& locale);

// The same as the first, with default_format.
TARKEL_TIMER_API std::string format(const cpu_times& times,
                                    short places = default_decimal_places);

// The same, with default_decimal_places: `format(times, "%w s\n")`.
inline std::string format(const cpu_times& times, const std::string& format) {
  return timer::format(times, default_decimal_places, format);
}

// Writes the default report, without its line end, as auto_cpu_timer::report() writes
// a report: in one write, in the stream's locale, reading its flags, precision and fill
// without changing them; a width pads the first item and is then 0. So
// `std::cout << timer.elapsed() << '\n'` prints the default line.
TARKEL_TIMER_API std::ostream& operator<<(std::ostream& stream, const cpu_times& times);

// A cpu_timer that reports its own lifetime.
//
// Unless stopped first, it writes one report of the elapsed times when destroyed, laid
// out by its format with `format`'s rules. `report()` writes one at any moment. Reports
// go to std::cout or to a stream the caller keeps alive for the timer's lifetime. The
// measurement starts after construction's own work, and ends before the report is
// made. Not copyable: a copy would report a second time.
//
//   void rebuild() {
//     tarkel::timer::auto_cpu_timer timer;  // reports to std::cout when rebuild returns
//     ...
//   }
class auto_cpu_timer : public cpu_timer {
 public:
  // These three report to std::cout, with the default format where none is given.
  TARKEL_TIMER_API explicit auto_cpu_timer(short places = default_decimal_places);
  TARKEL_TIMER_API auto_cpu_timer(short places, const std::string& format);
  TARKEL_TIMER_API explicit auto_cpu_timer(const std::string& format);
  // These three report to `stream`, with the default format where none is given, and
  // the default places where none are given.
  TARKEL_TIMER_API explicit auto_cpu_timer(std::ostream& stream,
                                           short places = default_decimal_places);
  TARKEL_TIMER_API auto_cpu_timer(std::ostream& stream, short places,
                                  const std::string& format);
  auto_cpu_timer(std::ostream& stream, const std::string& format)
      : auto_cpu_timer(stream, default_decimal_places, format) {}

  auto_cpu_timer(const auto_cpu_timer&) = delete;
  auto_cpu_timer& operator=(const auto_cpu_timer&) = delete;

  // A running timer stops and reports; every exception from the report is discarded.
  // On a thread being cancelled, the report is finished first, and the cancellation
  // acts at the thread's next cancellation point.
  TARKEL_TIMER_API ~auto_cpu_timer();

  // Writes a report of elapsed() to the stream in one write, and leaves the timer as it
  // was. The stream's flags, precision and fill are read, never changed, so threads may
  // share a stream for reports; a width pads the first item and is then 0. A write
  // that fails leaves the stream with badbit and width 0, and its exception reaches the
  // caller only where badbit is in the stream's exceptions(). Memory running out for
  // the text passes on before anything is written, with the stream as it was.
  TARKEL_TIMER_API void report();

 private:
  short report_places;  // normalised at each report
  std::ostream* report_stream;
  std::string report_format;
};

// An auto_cpu_timer over a precise_cpu_timer: the same constructors, reports and
// destructor, with processor time to the microsecond.
class auto_precise_cpu_timer : public precise_cpu_timer {
 public:
  TARKEL_TIMER_API explicit auto_precise_cpu_timer(short places = default_decimal_places);
  TARKEL_TIMER_API auto_precise_cpu_timer(short places, const std::string& format);
  TARKEL_TIMER_API explicit auto_precise_cpu_timer(const std::string& format);
  TARKEL_TIMER_API explicit auto_precise_cpu_timer(std::ostream& stream,
                                                   short places = default_decimal_places);
  TARKEL_TIMER_API auto_precise_cpu_timer(std::ostream& stream, short places,
                                          const std::string& format);
  auto_precise_cpu_timer(std::ostream& stream, const std::string& format)
      : auto_precise_cpu_timer(stream, default_decimal_places, format) {}

  auto_precise_cpu_timer(const auto_precise_cpu_timer&) = delete;
  auto_precise_cpu_timer& operator=(const auto_precise_cpu_timer&) = delete;

  TARKEL_TIMER_API ~auto_precise_cpu_timer();
  TARKEL_TIMER_API void report();

 private:
  short report_places;  // normalised at each report
  std::ostream* report_stream;
  std::string report_format;
};

// An auto_cpu_timer over a thread_cpu_timer: the same constructors, reports and
// destructor, for the thread that constructed it. Destroyed on another thread, it
// reports -1 ns of user and -1 ns of system time, as a failed reading does.
class auto_thread_cpu_timer : public thread_cpu_timer {
 public:
  TARKEL_TIMER_API explicit auto_thread_cpu_timer(short places = default_decimal_places);
  TARKEL_TIMER_API auto_thread_cpu_timer(short places, const std::string& format);
  TARKEL_TIMER_API explicit auto_thread_cpu_timer(const std::string& format);
  TARKEL_TIMER_API explicit auto_thread_cpu_timer(std::ostream& stream,
                                                  short places = default_decimal_places);
  TARKEL_TIMER_API auto_thread_cpu_timer(std::ostream& stream, short places,
                                         const std::string& format);
  auto_thread_cpu_timer(std::ostream& stream, const std::string& format)
      : auto_thread_cpu_timer(stream, default_decimal_places, format) {}

  auto_thread_cpu_timer(const auto_thread_cpu_timer&) = delete;
  auto_thread_cpu_timer& operator=(const auto_thread_cpu_timer&) = delete;

  TARKEL_TIMER_API ~auto_thread_cpu_timer();
  TARKEL_TIMER_API void report();

 private:
  short report_places;  // normalised at each report
  std::ostream* report_stream;
  std::string report_format;
};

// A timer that hands its interval to a callable when it leaves scope, for a logger of
// the caller's own rather than text on a stream.
//
//   tarkel::timer::scoped_timer timer{[&](const tarkel::timer::cpu_times& spent) {
//     log.info("parse took {}", spent.wall_time());
//   }};
//
// It measures with `Timer`: precise_cpu_timer, or thread_cpu_timer or cpu_timer, named
// with the callable's type, as in `scoped_timer<decltype(log_time), thread_cpu_timer>`.
// Unless stopped first, it stops when destroyed and calls `callable(elapsed())` once;
// the measurement ends before the call. It has the timer's operations, and costs two
// samples and the call. Not copyable: a copy would call a second time.
//
// An exception from the callable is discarded, as auto_cpu_timer discards its report's:
// a destructor that throws while a scope unwinds for another exception ends the
// program. A callable whose failures matter catches them itself. On a thread being
// cancelled, the call is finished first, and the cancellation acts at the thread's next
// cancellation point.
template <typename Callable, typename Timer = precise_cpu_timer>
class scoped_timer {
 public:
  // The timer starts after the callable is stored, so that storing it is left out.
  explicit scoped_timer(Callable callable) : callable_(std::move(callable)) {}

  scoped_timer(const scoped_timer&) = delete;
  scoped_timer& operator=(const scoped_timer&) = delete;

  ~scoped_timer() {
    if (timer_.is_stopped()) return;
    timer_.stop();
    int previous_state = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_state);
    try {
      callable_(timer_.elapsed());
    } catch (...) {
    }
    ::pthread_setcancelstate(previous_state, nullptr);
  }

  // As Timer's: start() afresh, stop() keeps the interval, resume() adds to it.
  void start() { timer_.start(); }
  void stop() { timer_.stop(); }
  void resume() { timer_.resume(); }
  cpu_times elapsed() const { return timer_.elapsed(); }
  bool is_stopped() const noexcept { return timer_.is_stopped(); }

 private:
  Callable callable_;
  Timer timer_;  // after the callable, so that it starts last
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

#endif  // TARKEL_TIMER_HPP
