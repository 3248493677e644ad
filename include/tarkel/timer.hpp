// Wall-clock and processor-time measurement, and one-line reports of it.
//
//   tarkel::timer::cpu_timer timer;
//   work();
//   timer.stop();
//   tarkel::timer::cpu_times spent = timer.elapsed();
#ifndef TARKEL_TIMER_HPP
#define TARKEL_TIMER_HPP

#include <cstdint>

#define TARKEL_TIMER_API __attribute__((visibility("default")))

namespace tarkel::timer {

// A signed count of nanoseconds. Its range, +/-2^63 ns, is about +/-292 years.
using nanosecond_count = std::int64_t;

// A reading of the clocks, or the difference of two readings.
//
// As a reading, `wall` is a steady-clock count from an arbitrary origin, and `user`
// and `system` are the processor time used so far by the process and by its
// terminated, waited-for children. Both are -1 when processor time is unavailable.
// As a difference, each field is the later reading minus the earlier one.
struct cpu_times {
  nanosecond_count wall;
  nanosecond_count user;
  nanosecond_count system;
};

// Measures wall, user and system time over one or more running periods.
//
// A timer runs from its construction. `stop()` keeps the interval so far, `resume()`
// adds the coming period to it, and `start()` begins afresh. Each operation that needs
// the present time reads the clocks once; the others read nothing. A copyable value;
// one thread at a time may use an object.
class cpu_timer {
 public:
  cpu_timer() { start(); }

  // Starts afresh from now, running or stopped; any kept interval is dropped.
  TARKEL_TIMER_API void start();

  // Ends the running period and keeps the interval. Does nothing on a stopped timer.
  TARKEL_TIMER_API void stop();

  // Runs again, adding the coming period to the kept interval. Does nothing on a
  // running timer.
  TARKEL_TIMER_API void resume();

  // The interval so far: the kept one on a stopped timer, without reading the clocks;
  // on a running timer, the time since the start, which stays where it was.
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 private:
  cpu_times recorded;  // running: the start point; stopped: the interval
  bool stopped;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_HPP
