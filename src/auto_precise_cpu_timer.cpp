// A precise_cpu_timer that reports its own lifetime: its constructors with a stream, its
// destructor and its reports.
#include <ostream>
#include <string>

#include "scoped_report.hpp"
#include "tarkel/auto_timers.hpp"

namespace tarkel::timer {

// The timer is made unstarted, and starts once, last.

auto_precise_cpu_timer::auto_precise_cpu_timer(std::ostream& stream, short places)
    : scoped_report_timer(stream, places, default_format, unstarted{}) {}

auto_precise_cpu_timer::auto_precise_cpu_timer(std::ostream& stream, short places,
                                               const std::string& format)
    : scoped_report_timer(stream, places, format, unstarted{}) {}

auto_precise_cpu_timer::~auto_precise_cpu_timer() { report_at_end(); }

void auto_precise_cpu_timer::report() { write_report(); }

}  // namespace tarkel::timer
