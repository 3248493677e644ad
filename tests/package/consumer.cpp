// Uses the whole public API, the clock pulled in through the timer's own target.
#include <iostream>

#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

int main() {
  const auto started = tarkel::chrono::steady_clock::now();
  tarkel::timer::cpu_timer timer;
  { tarkel::timer::auto_cpu_timer scoped(std::cout, 3); }
  timer.stop();
  std::cout << tarkel::timer::format(timer.elapsed(), 3, "cpu_timer: %ws wall\n");
  return tarkel::chrono::steady_clock::now() >= started ? 0 : 1;
}
