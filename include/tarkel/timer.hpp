// Wall-clock and processor-time measurement, and one-line reports of it.
//
//   tarkel::timer::cpu_timer timer;
//   work();
//   timer.stop();
//   tarkel::timer::cpu_times spent = timer.elapsed();
#ifndef TARKEL_TIMER_HPP
#define TARKEL_TIMER_HPP

// The library's version. The build reads it from here, so the packages, the CMake
// package and tarkel-time --version carry the same numbers.
#define TARKEL_TIMER_VERSION_MAJOR 1
#define TARKEL_TIMER_VERSION_MINOR 1
#define TARKEL_TIMER_VERSION_PATCH 0

#include <cstdint>
#include <iosfwd>
#include <locale>
#include <string>

#define TARKEL_TIMER_API __attribute__((visibility("default")))

namespace tarkel::timer {

// A signed count of nanoseconds. Its range, +/-2^63 ns, is about +/-292 years.
using nanosecond_count = std::int64_t;

// A reading of the clocks, or the difference of two readings.
//
// As a reading, `wall` is a steady-clock count from an arbitrary origin, and `user`
// and `system` are the processor time used so far, as the timer that took the reading
// counts it. Both are -1 when processor time is unavailable. As a difference, each
// field is the later reading minus the earlier one.
struct cpu_times {
  nanosecond_count wall;
  nanosecond_count user;
  nanosecond_count system;
};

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
// thread, a forked child's included, has -1 in `user` and `system` and a real `wall`;
// so has an interval with an end read there or not read at all. It never holds another
// thread's time. A copy belongs to the thread that started the original.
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
  std::uint64_t owner;  // the number of the thread that started the interval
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
  // Report to `stream`, with the default format where none is given.
  TARKEL_TIMER_API explicit auto_cpu_timer(std::ostream& stream,
                                           short places = default_decimal_places);
  TARKEL_TIMER_API auto_cpu_timer(std::ostream& stream, short places,
                                  const std::string& format);

  auto_cpu_timer(const auto_cpu_timer&) = delete;
  auto_cpu_timer& operator=(const auto_cpu_timer&) = delete;

  // A running timer stops and reports; every exception from the report is discarded.
  // On a thread being cancelled, the report is finished first, and the cancellation
  // acts at the thread's next cancellation point.
  TARKEL_TIMER_API ~auto_cpu_timer();

  // Writes a report of elapsed() to the stream in one write, and leaves the timer as it
  // was. The stream's flags, precision and fill are read, never changed, so threads may
  // share a stream for reports; a width pads the first item and is then 0. A write
  // that fails, for want of memory too, leaves the stream with badbit and width 0, and
  // its exception reaches the caller only where badbit is in the stream's exceptions().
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

  auto_thread_cpu_timer(const auto_thread_cpu_timer&) = delete;
  auto_thread_cpu_timer& operator=(const auto_thread_cpu_timer&) = delete;

  TARKEL_TIMER_API ~auto_thread_cpu_timer();
  TARKEL_TIMER_API void report();

 private:
  short report_places;  // normalised at each report
  std::ostream* report_stream;
  std::string report_format;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_HPP
