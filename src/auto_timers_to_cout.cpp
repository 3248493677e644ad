// The scoped timers' constructors that report to std::cout. They live apart so that
// <iostream>, and the standard streams' start-up, stay out of programs that link the
// rest of the library statically, as tarkel-time does.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel::timer {

auto_cpu_timer::auto_cpu_timer(short places) : auto_cpu_timer(std::cout, places) {}

auto_cpu_timer::auto_cpu_timer(short places, const std::string& format)
    : auto_cpu_timer(std::cout, places, format) {}

auto_cpu_timer::auto_cpu_timer(const std::string& format)
    : auto_cpu_timer(std::cout, default_decimal_places, format) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places)
    : auto_precise_cpu_timer(std::cout, places) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(short places, const std::string& format)
    : auto_precise_cpu_timer(std::cout, places, format) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(const std::string& format)
    : auto_precise_cpu_timer(std::cout, default_decimal_places, format) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places)
    : auto_thread_cpu_timer(std::cout, places) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(short places, const std::string& format)
    : auto_thread_cpu_timer(std::cout, places, format) {}

auto_thread_cpu_timer::auto_thread_cpu_timer(const std::string& format)
    : auto_thread_cpu_timer(std::cout, default_decimal_places, format) {}

}  // namespace tarkel::timer
