// The auto_cpu_timer constructors that report to std::cout.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

const std::string default_fmt(" %ws wall, %us user + %ss system = %ts CPU (%p%)\n");

}  // namespace

// Each constructor starts the timer again last, so that the measurement leaves out the
// copy of the format.
auto_cpu_timer::auto_cpu_timer(short places)
    : report_places(places), report_stream(&std::cout), report_format(default_fmt) {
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

}  // namespace tarkel::timer
