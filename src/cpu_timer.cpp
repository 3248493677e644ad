// cpu_timer, sampling the steady clock and times().
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <type_traits>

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

// A count of ticks as the counter holds it. A signed 32-bit clock_t shows counts from
// 2^31 on as negative; its unsigned type shows them as they are.
std::int64_t tick_count(clock_t ticks) {
  return static_cast<std::int64_t>(static_cast<std::make_unsigned_t<clock_t>>(ticks));
}

// Where clock_t has 32 bits, times() returns (clock_t)-1 as a real reading once in 2^32
// ticks, so only errno tells a failure apart. The caller's errno is left as it was.
bool read_ticks(tms& ticks) {
  const int callers_errno = errno;
  errno = 0;
  const bool failed = ::times(&ticks) == static_cast<clock_t>(-1) && errno != 0;
  errno = callers_errno;
  return !failed;
}

// Reads the clock, then times(). A failed times() still leaves a real `wall` reading.
void sample_cpu_times(cpu_times& current) {
  current.wall = steady_clock_reading();
  tms ticks;
  if (!read_ticks(ticks)) {
    current.user = current.system = unavailable;
    return;
  }
  const std::int64_t user_ticks =
      wrapping_sum(tick_count(ticks.tms_utime), tick_count(ticks.tms_cutime));
  const std::int64_t system_ticks =
      wrapping_sum(tick_count(ticks.tms_stime), tick_count(ticks.tms_cstime));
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
