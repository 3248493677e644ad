// Many threads sampling and reporting at once, for the thread sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_timer;

// Run in a process of its own, so that the threads' first samples are the process's
// first, and race to fill the tick-factor cache.
TEST(Threads, RaceToTheFirstSampleThenTimeAndFormatOnTheirOwn) {
  constexpr int thread_count = 16;
  std::atomic<int> waiting{thread_count};
  std::vector<std::string> reports(thread_count);
  std::vector<std::string> formatted(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) {
      }
      cpu_timer timer;
      std::ostringstream stream;
      {
        auto_cpu_timer scoped(stream, 3);
        volatile unsigned sink = 0;
        for (unsigned n = 0; n < 100'000; ++n) sink = sink + n;
      }
      timer.stop();
      reports[i] = stream.str();
      formatted[i] = tarkel::timer::format(timer.elapsed(), 3, "%w %u %s %t %p");
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex report(
      R"( \d+\.\d{3}s wall, \d+\.\d{3}s user \+ \d+\.\d{3}s system = )"
      R"(\d+\.\d{3}s CPU \((\d+\.\d|n/a)%\)\n)");
  const std::regex line(R"((\d+\.\d{3} ){4}(\d+\.\d|n/a))");
  for (int i = 0; i < thread_count; ++i) {
    EXPECT_TRUE(std::regex_match(reports[i], report)) << reports[i];
    EXPECT_TRUE(std::regex_match(formatted[i], line)) << formatted[i];
  }
}

}  // namespace
