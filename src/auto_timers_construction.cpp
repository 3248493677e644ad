// The scoped timers' constructors that report to std::cout. They live apart so that
// <iostream>, and the standard streams' start-up, stay out of programs that link the
// rest of the library statically, as tarkel-time does.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel::timer {

// Each constructor starts the timer again last, so that the measurement leaves out the
// copy of the format.

auto_cpu_timer::auto_cpu_timer(short places)
    : report_places(places), report_stream(&std::cout), report_format(default_format) {
  start();
}

auto_cpu_timer::auto_cpu_timer(short places, const std::string& format)
    : report_places(places), report_stream(&std::cout), report_format(format) {
  start();
}

auto_cpu_timer::auto_cpu_timer(const std::string& format)
    : report_places(default_decimal_places),
      report_stream(&std::cout),
      report_format(format) {
  start();
}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places)
    : report_places(places), report_stream(&std::cout), report_format(default_format) {
  start();
}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places, const std::string& format)
    : report_places(places), report_stream(&std::cout), report_format(format) {
  start();
}

auto_precise_cpu_timer::auto_precise_cpu_timer(const std::string& format)
    : report_places(default_decimal_places),
      report_stream(&std::cout),
      report_format(format) {
  start();
}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places)
    : report_places(places), report_stream(&std::cout), report_format(default_format) {
  start();
}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places, const std::string& format)
    : report_places(places), report_stream(&std::cout), report_format(format) {
  start();
}

auto_thread_cpu_timer::auto_thread_cpu_timer(const std::string& format)
    : report_places(default_decimal_places),
      report_stream(&std::cout),
      report_format(format) {
  start();
}

}  // namespace tarkel::timer
