// Sampling the clocks, and cpu_timer.
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// Whole nanoseconds per clock tick, or -1 when ticks cannot be converted. Worked out
// once per process. Threads that race the first call all store the same value, so a
// relaxed word is enough: it publishes nothing else.
std::int64_t tick_factor() {
  static std::atomic<std::int64_t> cache{0};
  std::int64_t factor = cache.load(std::memory_order_relaxed);
  if (factor != 0) return factor;
  const std::int64_t ticks_per_second = ::sysconf(_SC_CLK_TCK);
  factor =
      ticks_per_second <= 0 ? unavailable : nanoseconds_per_second / ticks_per_second;
  if (factor == 0) factor = unavailable;
  cache.store(factor, std::memory_order_relaxed);
  return factor;
}

// Reads the clock, then times(). A failed times() still leaves a real `wall` reading.
void sample_cpu_times(cpu_times& current) {
  current.wall = steady_clock_reading();
  tms ticks;
  if (::times(&ticks) == static_cast<clock_t>(-1)) {
    current.user = current.system = unavailable;
    return;
  }
  const std::int64_t user_ticks = wrapping_sum(ticks.tms_utime, ticks.tms_cutime);
  const std::int64_t system_ticks = wrapping_sum(ticks.tms_stime, ticks.tms_cstime);
  const std::int64_t factor = tick_factor();
  if (factor == unavailable) {
    current.user = current.system = unavailable;
    return;
  }
  current.user = wrapping_product(user_ticks, factor);
  current.system = wrapping_product(system_ticks, factor);
}

}  // namespace

void cpu_timer::start() { start_interval(recorded, stopped, sample_cpu_times); }

void cpu_timer::stop() {
  stop_interval(recorded, stopped, sample_cpu_times, plain_difference);
}

void cpu_timer::resume() {
  resume_interval(recorded, stopped, sample_cpu_times, plain_difference);
}

cpu_times cpu_timer::elapsed() const {
  return elapsed_interval(recorded, stopped, sample_cpu_times, plain_difference);
}

}  // namespace tarkel::timer
