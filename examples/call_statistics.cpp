// A summary of many calls of one function: count, mean, deviation, minimum and
// maximum, in place of one report per call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

// Work whose length varies from call to call: sorting a few thousand numbers.
void lookup(int key) {
  std::vector<double> numbers(static_cast<std::size_t>(1'000 + key % 7 * 500));
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = std::sin(key + i);
  std::sort(numbers.begin(), numbers.end());
}

tarkel::timer::timer_stats lookup_stats{"lookup"};

}  // namespace

int main() {
  for (int key = 0; key < 10'000; ++key) {
    auto timing = lookup_stats.measure();  // adds the call's interval at the brace
    lookup(key);
  }
  std::cout << lookup_stats << '\n';
  const std::chrono::duration<double, std::micro> mean = lookup_stats.mean().wall_time();
  std::cout << lookup_stats.count() << " calls, " << mean.count() << " us each\n";
}
