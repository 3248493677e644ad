// The timers that write a report of their own lifetime to a stream.
#ifndef TARKEL_TIMER_AUTO_TIMERS_HPP
#define TARKEL_TIMER_AUTO_TIMERS_HPP

#include <iosfwd>
#include <string>

#include "tarkel/format.hpp"
#include "tarkel/timer_config.hpp"
#include "tarkel/timers.hpp"

namespace tarkel::timer {
namespace detail {

// A scoped report timer's timer, and after it what its reports take. Written once for
// the three, with the fields in the order and of the types that 1.x lays them out in;
// its functions are defined in the library, beside each of the three.
template <typename Timer>
class scoped_report_timer : public Timer {
 protected:
  // Constructs the timer from `timer_arguments`, unstarted where it can be, and starts
  // it last, so that the measurement leaves out the copy of the format.
  template <typename... TimerArguments>
  scoped_report_timer(std::ostream& stream, short places, std::string format,
                      TimerArguments... timer_arguments);

  // The report of elapsed() to the stream.
  void write_report();
  // A running timer stops and reports; a destructor has no one to tell of a failure,
  // so the report is then lost.
  void report_at_end() noexcept;

 private:
  short report_places;  // normalised at each report
  std::ostream* report_stream;
  std::string report_format;
};

}  // namespace detail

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
class auto_cpu_timer : public detail::scoped_report_timer<cpu_timer> {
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
};

// An auto_cpu_timer over a precise_cpu_timer: the same constructors, reports and
// destructor, with processor time to the microsecond.
class auto_precise_cpu_timer : public detail::scoped_report_timer<precise_cpu_timer> {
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
};

// An auto_cpu_timer over a thread_cpu_timer: the same constructors, reports and
// destructor, for the thread that constructed it. Destroyed on another thread, it
// reports -1 ns of user and -1 ns of system time, as a failed reading does.
class auto_thread_cpu_timer : public detail::scoped_report_timer<thread_cpu_timer> {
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
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_AUTO_TIMERS_HPP
