#include "tarkel/chrono.hpp"

#include <time.h>

namespace tarkel::chrono {

steady_clock::time_point steady_clock::now() noexcept {
  timespec now{};
  // CLOCK_MONOTONIC cannot fail with a valid timespec pointer.
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::seconds(now.tv_sec) +
                    std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace tarkel::chrono
