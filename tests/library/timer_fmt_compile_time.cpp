// Compiles where the spec is well formed, and fails to where it is not: {fmt} checks
// a FMT_STRING's specs at compile time through the formatter's parse().
#include "tarkel/timer_fmt.hpp"

#if defined(SPEC_well_formed)
#define SPEC "{:.3%ws}"
#else
#define SPEC "{:.%ws}"
#endif

std::string checked(const tarkel::timer::cpu_times& times) {
  return fmt::format(FMT_STRING(SPEC), times);
}
