// Equality and printing of cpu_times, for test assertions.
#ifndef TARKEL_TESTS_CPU_TIMES_IO_HPP
#define TARKEL_TESTS_CPU_TIMES_IO_HPP

#include <ostream>

#include "tarkel/timer.hpp"

namespace tarkel::timer {

inline bool operator==(const cpu_times& a, const cpu_times& b) {
  return a.wall == b.wall && a.user == b.user && a.system == b.system;
}

inline void PrintTo(const cpu_times& times, std::ostream* os) {
  *os << '(' << times.wall << ", " << times.user << ", " << times.system << ')';
}

}  // namespace tarkel::timer

#endif  // TARKEL_TESTS_CPU_TIMES_IO_HPP
