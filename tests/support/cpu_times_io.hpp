// Printing of cpu_times in test assertions, field by field.
#ifndef TARKEL_TESTS_CPU_TIMES_IO_HPP
#define TARKEL_TESTS_CPU_TIMES_IO_HPP

#include <ostream>

#include "tarkel/timer.hpp"

namespace tarkel::timer {

inline void PrintTo(const cpu_times& times, std::ostream* os) {
  *os << '(' << times.wall << ", " << times.user << ", " << times.system << ')';
}

}  // namespace tarkel::timer

#endif  // TARKEL_TESTS_CPU_TIMES_IO_HPP
