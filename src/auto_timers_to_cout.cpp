// The scoped timers' constructors that report to std::cout. They live apart so that
// <iostream>, and the standard streams' start-up, stay out of programs that link the
// rest of the library statically, as tarkel-time does.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// std::cout, kept usable for as long as a timer made now lives. A timer at namespace
// scope may be made before the program's own initialiser of the standard streams, and
// destroyed after the last one's final flush of std::cout; this one, made first, is
// destroyed after the timer.
std::ostream& standard_output() {
  static const std::ios_base::Init streams;
  return std::cout;
}

}  // namespace

auto_cpu_timer::auto_cpu_timer(short places)
    : auto_cpu_timer(standard_output(), places) {}

auto_cpu_timer::auto_cpu_timer(short places, const std::string& format)
    : auto_cpu_timer(standard_output(), places, format) {}

auto_cpu_timer::auto_cpu_timer(const std::string& format)
    : auto_cpu_timer(standard_output(), default_decimal_places, format) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places)
    : auto_precise_cpu_timer(standard_output(), places) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places, const std::string& format)
    : auto_precise_cpu_timer(standard_output(), places, format) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(const std::string& format)
    : auto_precise_cpu_timer(standard_output(), default_decimal_places, format) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places)
    : auto_thread_cpu_timer(standard_output(), places) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places, const std::string& format)
    : auto_thread_cpu_timer(standard_output(), places, format) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(const std::string& format)
    : auto_thread_cpu_timer(standard_output(), default_decimal_places, format) {}

}  // namespace tarkel::timer
