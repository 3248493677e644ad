// A thread_cpu_timer that reports its own lifetime: its constructors with a stream, its
// destructor and its reports.
#include <ostream>
#include <string>

#include "scoped_report.hpp"
#include "stream_writer.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {

// The timer starts once, last, so that the measurement leaves out the copy of the
// format.

auto_thread_cpu_timer::auto_thread_cpu_timer(std::ostream& stream, short places)
    : thread_cpu_timer(unstarted{}),
      report_places(places),
      report_stream(&stream),
      report_format(default_format) {
  start();
}

auto_thread_cpu_timer::auto_thread_cpu_timer(std::ostream& stream, short places,
                                             const std::string& format)
    : thread_cpu_timer(unstarted{}),
      report_places(places),
      report_stream(&stream),
      report_format(format) {
  start();
}

auto_thread_cpu_timer::~auto_thread_cpu_timer() { detail::report_at_end(*this); }

void auto_thread_cpu_timer::report() {
  detail::write_report(*report_stream, elapsed(), report_places, report_format.c_str());
}

}  // namespace tarkel::timer
