// Compiles where the field is well formed, and fails to where it is not: {fmt} checks
// a FMT_STRING's fields at compile time through the formatter's parse().
#include "tarkel/timer_fmt.hpp"

#if defined(FIELD_well_formed)
#define FIELD "{:.3%ws}"
#else
#define FIELD "{:.%ws}"
#endif

std::string checked(const tarkel::timer::cpu_times& times) {
  return fmt::format(FMT_STRING(FIELD), times);
}
