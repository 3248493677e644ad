// Compiles where FIELD, a format string for one cpu_times, is well formed, and fails to
// where it is not: {fmt} checks a FMT_STRING's fields, and C++20's std::format every
// format string, at compile time through the formatter's parse().
#include "tarkel/timer_fmt.hpp"

std::string checked(const tarkel::timer::cpu_times& times) {
#if defined(TARKEL_TEST_STD_FORMAT)
  return std::format(FIELD, times);
#else
  return fmt::format(FMT_STRING(FIELD), times);
#endif
}
