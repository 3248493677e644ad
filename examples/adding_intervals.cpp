// Adds up the intervals of several runs, and hands the total to code that speaks
// std::chrono.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

// Real work: sorting `size` numbers.
void run(int size) {
  std::vector<double> numbers(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) numbers[i] = std::sin(i);
  std::sort(numbers.begin(), numbers.end());
}

}  // namespace

int main() {
  tarkel::timer::cpu_times total{};
  for (int size = 1'000'000; size <= 4'000'000; size *= 2) {
    tarkel::timer::precise_cpu_timer timer;
    run(size);
    timer.stop();
    std::cout << "run of " << size << ":" << timer.elapsed() << '\n';
    total += timer.elapsed();
  }
  std::cout << "all runs:" << total << '\n'
            << tarkel::timer::format(total, "processor time %t s of %w s\n");
  const std::chrono::duration<double, std::milli> busy = total.cpu_time();
  std::cout << "as a std::chrono duration: " << busy.count() << " ms\n";
}
