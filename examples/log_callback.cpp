// A scoped timer that hands its interval to a logger of the program's own, rather than
// writing a report to a stream.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

// A stand-in for spdlog or a program's own logger.
void log_info(const std::string& what, std::chrono::nanoseconds wall,
              std::chrono::nanoseconds cpu) {
  using milliseconds = std::chrono::duration<double, std::milli>;
  std::printf("[info] %s took %.3f ms, %.3f ms of processor time\n", what.c_str(),
              milliseconds(wall).count(), milliseconds(cpu).count());
}

// Real work: sorting a million numbers.
void parse() {
  std::vector<double> numbers(1'000'000);
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = std::sin(i);
  std::sort(numbers.begin(), numbers.end());
}

}  // namespace

int main() {
  {
    tarkel::timer::scoped_timer timer{[](const tarkel::timer::cpu_times& spent) {
      log_info("parse", spent.wall_time(), spent.cpu_time());
    }};
    parse();
  }  // the logger is called here, once

  // The thread's own time, with the timer named after the callable's type.
  const auto log_thread = [](const tarkel::timer::cpu_times& spent) {
    log_info("parse on this thread", spent.wall_time(), spent.cpu_time());
  };
  tarkel::timer::scoped_timer<decltype(log_thread), tarkel::timer::thread_cpu_timer>
      thread_timer(log_thread);
  parse();
}
