// The steady clock that tarkel-timer reads its wall time from.
#ifndef TARKEL_CHRONO_HPP
#define TARKEL_CHRONO_HPP

#include <chrono>

#define TARKEL_CHRONO_API __attribute__((visibility("default")))

namespace tarkel::chrono {

// A monotonic clock with nanosecond resolution, shaped like the standard clocks.
// Readings never decrease, and the difference of two readings is the real time
// that passed between them. The origin is arbitrary: only differences mean anything.
struct steady_clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<steady_clock>;
  static constexpr bool is_steady = true;

  // The present time. Defined out of line, in libtarkel_chrono, so that every caller
  // goes through one symbol.
  TARKEL_CHRONO_API static time_point now() noexcept;
};

}  // namespace tarkel::chrono

#endif  // TARKEL_CHRONO_HPP
