// Uses the library as most programs do: the timer alone. The clock library then comes
// only as a dependency of the timer library, which must find it where it is installed.
#include <iostream>

#include "tarkel/timer.hpp"

int main() {
  tarkel::timer::cpu_timer timer;
  { tarkel::timer::auto_cpu_timer scoped(std::cout, 3); }
  timer.stop();
  std::cout << tarkel::timer::format(timer.elapsed(), 3, "cpu_timer: %ws wall\n");
}
