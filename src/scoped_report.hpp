// The scoped report timers' shared part, defined once: each of the three .cpp files
// instantiates it for its timer.
#ifndef TARKEL_TIMER_SRC_SCOPED_REPORT_HPP
#define TARKEL_TIMER_SRC_SCOPED_REPORT_HPP

#include <ostream>
#include <string>
#include <utility>

#include "stream_writer.hpp"
#include "tarkel/auto_timers.hpp"
#include "tarkel/detail/cancellation_deferred.hpp"

namespace tarkel::timer::detail {

// The stream is kept as a pointer, so it must outlive the last report; the format is moved into
// the timer, which owns its bytes.
template <typename Timer>
template <typename... TimerArguments>
scoped_report_timer<Timer>::scoped_report_timer(std::ostream& stream, short places,
                                                std::string format,
                                                TimerArguments... timer_arguments)
    : Timer(timer_arguments...),
      report_places(places),
      report_stream(&stream),
      report_format(std::move(format)) {
  // Started last, so that storing the report's settings is not timed.
  this->start();
}

template <typename Timer>
void scoped_report_timer<Timer>::write_report() {
  detail::write_report(*report_stream, this->elapsed(), report_places,
                       report_format.c_str());
}

template <typename Timer>
void scoped_report_timer<Timer>::report_at_end() noexcept {
  // A timer that is already stopped writes nothing here.
  if (this->is_stopped()) return;
  // Stopped before the report, so that writing it is not timed.
  this->stop();
  const cancellation_deferred deferred;
  try {
    // An exception leaving this noexcept function would end the program, so it is dropped here.
    write_report();
  } catch (...) {
  }
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_SCOPED_REPORT_HPP
