// A cpu_timer that reports its own lifetime: its constructors with a stream, its
// destructor and its reports.
#include <ostream>
#include <string>

#include "scoped_report.hpp"
#include "tarkel/auto_timers.hpp"

namespace tarkel::timer {

// The base class's constructor takes the first sample, and the timer starts again
// last.

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places)
    : scoped_report_timer(stream, places, default_format) {}

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places,
                               const std::string& format)
    : scoped_report_timer(stream, places, format) {}

auto_cpu_timer::~auto_cpu_timer() { report_at_end(); }

void auto_cpu_timer::report() { write_report(); }

}  // namespace tarkel::timer
