// Sampling the process's and its children's usage, and precise_cpu_timer.
#include <sys/resource.h>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// Reads the clock, then the usage of the process and of its waited-for children. A
// failed call still leaves a real `wall` reading.
void sample_precise_times(cpu_times& current) {
  current.wall = steady_clock_reading();
  rusage self;
  rusage children;
  if (::getrusage(RUSAGE_SELF, &self) != 0 ||
      ::getrusage(RUSAGE_CHILDREN, &children) != 0) {
    current.user = current.system = unavailable;
    return;
  }
  current.user =
      wrapping_sum(nanoseconds_of(self.ru_utime), nanoseconds_of(children.ru_utime));
  current.system =
      wrapping_sum(nanoseconds_of(self.ru_stime), nanoseconds_of(children.ru_stime));
}

}  // namespace

void precise_cpu_timer::start() {
  start_interval(recorded, stopped, sample_precise_times);
}

void precise_cpu_timer::stop() {
  stop_interval(recorded, stopped, sample_precise_times, difference_or_unavailable);
}

void precise_cpu_timer::resume() {
  resume_interval(recorded, stopped, sample_precise_times, difference_or_unavailable);
}

cpu_times precise_cpu_timer::elapsed() const {
  return elapsed_interval(recorded, stopped, sample_precise_times,
                          difference_or_unavailable);
}

}  // namespace tarkel::timer
