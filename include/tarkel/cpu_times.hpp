// cpu_times: a reading of the clocks or an interval, and its arithmetic.
#ifndef TARKEL_TIMER_CPU_TIMES_HPP
#define TARKEL_TIMER_CPU_TIMES_HPP

#include <chrono>
#include <cstdint>

namespace tarkel::timer {

// A signed count of nanoseconds. Its range, +/-2^63 ns, is about +/-292 years.
using nanosecond_count = std::int64_t;

namespace detail {
// Two's-complement arithmetic, defined for every value, as the timers' own: a sum that
// passes the top of the range wraps, and a difference across it is still right.
constexpr nanosecond_count wrapping_sum(nanosecond_count a, nanosecond_count b) noexcept {
  return static_cast<nanosecond_count>(static_cast<std::uint64_t>(a) +
                                       static_cast<std::uint64_t>(b));
}
constexpr nanosecond_count wrapping_difference(nanosecond_count a,
                                               nanosecond_count b) noexcept {
  return static_cast<nanosecond_count>(static_cast<std::uint64_t>(a) -
                                       static_cast<std::uint64_t>(b));
}
}  // namespace detail

// A reading of the clocks, or the difference of two readings.
//
// As a reading, `wall` is a steady-clock count from an arbitrary origin, and `user`
// and `system` are the processor time used so far, as the timer that took the reading
// counts it. Both are -1 when processor time is unavailable. As a difference, each
// field is the later reading minus the earlier one.
//
// A value: intervals add up with `total += timer.elapsed();`, and the fields come out
// as std::chrono durations for logging. An aggregate, laid out as its three fields.
struct cpu_times {
  nanosecond_count wall;
  nanosecond_count user;
  nanosecond_count system;

  // The fields as durations. An unavailable reading's -1 shows as -1 ns.
  constexpr std::chrono::nanoseconds wall_time() const noexcept {
    return std::chrono::nanoseconds(wall);
  }
  constexpr std::chrono::nanoseconds user_time() const noexcept {
    return std::chrono::nanoseconds(user);
  }
  constexpr std::chrono::nanoseconds system_time() const noexcept {
    return std::chrono::nanoseconds(system);
  }

  // User plus system time, wrapping as the fields' arithmetic does. Where either is -1,
  // processor time is unavailable and this is -1 ns too, never a measured-looking -2 ns.
  constexpr std::chrono::nanoseconds cpu_time() const noexcept {
    if (user == -1 || system == -1) return std::chrono::nanoseconds(-1);
    return std::chrono::nanoseconds(detail::wrapping_sum(user, system));
  }
};

// Field by field, wrapping at the ends of the range. A -1 of an unavailable reading
// takes part like any other value: a total over intervals that may lack processor time
// is only as good as each of them.
constexpr cpu_times operator+(const cpu_times& a, const cpu_times& b) noexcept {
  return {detail::wrapping_sum(a.wall, b.wall), detail::wrapping_sum(a.user, b.user),
          detail::wrapping_sum(a.system, b.system)};
}
constexpr cpu_times operator-(const cpu_times& a, const cpu_times& b) noexcept {
  return {detail::wrapping_difference(a.wall, b.wall),
          detail::wrapping_difference(a.user, b.user),
          detail::wrapping_difference(a.system, b.system)};
}
constexpr cpu_times& operator+=(cpu_times& a, const cpu_times& b) noexcept {
  return a = a + b;
}
constexpr cpu_times& operator-=(cpu_times& a, const cpu_times& b) noexcept {
  return a = a - b;
}
constexpr bool operator==(const cpu_times& a, const cpu_times& b) noexcept {
  return a.wall == b.wall && a.user == b.user && a.system == b.system;
}
constexpr bool operator!=(const cpu_times& a, const cpu_times& b) noexcept {
  return !(a == b);
}

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_CPU_TIMES_HPP
