// Busy work of a known amount of processor time, for tests against the real clocks.
#ifndef TARKEL_TESTS_BURN_CPU_HPP
#define TARKEL_TESTS_BURN_CPU_HPP

#include <time.h>

#include <chrono>
#include <cstdint>

namespace tarkel_test {

// Spins in user mode for `iterations` of arithmetic, reading no clock.
inline void spin(std::uint64_t iterations) {
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) sink = sink + i;
}

// Spins in user mode until this thread has used `cpu` of processor time. The clock is
// read between long stretches of arithmetic, as reading it is a system call.
inline void burn_cpu(std::chrono::nanoseconds cpu) {
  const auto used = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto until = used() + cpu;
  while (used() < until) spin(1'000'000);
}

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_BURN_CPU_HPP
