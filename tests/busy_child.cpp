// Spins in user mode for the given number of milliseconds of processor time.
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::int64_t thread_cpu_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t milliseconds = argc > 1 ? std::atoll(argv[1]) : 100;
  const std::int64_t until = thread_cpu_nanoseconds() + milliseconds * 1'000'000;
  // The clock is a system call, so it is read between long stretches of arithmetic.
  volatile std::uint64_t sink = 0;
  while (thread_cpu_nanoseconds() < until) {
    for (int i = 0; i < 1'000'000; ++i) sink = sink + i;
  }
}
