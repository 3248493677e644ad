// A function compiled three ways for check_regions_compiled_out.cmake: with its regions
// switched off by TARKEL_TIMER_NO_REGIONS, with no regions at all (PLAIN), and with its
// regions (WITH_REGIONS), which must differ, so that the comparison can fail.
#ifdef PLAIN
#define REGIONS(...)
#else
#ifndef WITH_REGIONS
#define TARKEL_TIMER_NO_REGIONS
#endif
#include <string_view>

#include "tarkel/regions.hpp"
#define REGIONS(...) __VA_ARGS__
#endif

int sum_of_squares(const int* values, int count) {
  REGIONS(TARKEL_REGION("sum_of_squares");)
  REGIONS(const auto parent = tarkel::timer::current_region_context();)
  int sum = 0;
  for (int at = 0; at < count; ++at) {
    REGIONS(tarkel::timer::region_context_scope under{parent};)
    REGIONS(tarkel::timer::region_begin("square");)
    REGIONS(const tarkel::timer::region named{std::string_view("named")};)
    sum += values[at] * values[at];
    REGIONS(tarkel::timer::region_end("square");)
  }
  return sum;
}
