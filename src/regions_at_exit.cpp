// The table of every region on standard error at the program's normal exit: apart
// from the rest of the regions, as it brings in <iostream>.
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace {

// Memory running out at exit leaves the table out rather than end the program.
void print_regions() {
  try {
    std::cerr << collect_regions();
  } catch (...) {
  }
}

}  // namespace

void print_regions_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(print_regions); });
}

}  // namespace tarkel::timer
