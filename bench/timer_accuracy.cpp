// Each timer's processor time against the kernel's CPU clock read around the same busy
// stretch, for stretches of 1, 5 and 15 ms. Prints a Markdown table of the errors.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;

nanosecond_count clock_reading(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return nanosecond_count{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Plain arithmetic, with no system call that could bring a kernel count up to date.
void spin(std::uint64_t iterations) {
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) sink = sink + i;
}

std::uint64_t iterations_per_millisecond() {
  constexpr std::uint64_t probe = 20'000'000;
  const nanosecond_count before = clock_reading(CLOCK_THREAD_CPUTIME_ID);
  spin(probe);
  const nanosecond_count spent = clock_reading(CLOCK_THREAD_CPUTIME_ID) - before;
  return probe * 1'000'000 / static_cast<std::uint64_t>(spent);
}

// A reading's processor time, user plus system, over a stretch of `iterations`.
template <typename Timer>
nanosecond_count timed(std::uint64_t iterations) {
  Timer timer;
  spin(iterations);
  timer.stop();
  const cpu_times spent = timer.elapsed();
  return spent.user + spent.system;
}

nanosecond_count usage_nanoseconds(const timeval& time) {
  return nanosecond_count{time.tv_sec} * 1'000'000'000 + time.tv_usec * 1'000;
}

// getrusage(RUSAGE_THREAD) alone, without the thread clock read that brings it up to
// date.
nanosecond_count raw_thread_usage(std::uint64_t iterations) {
  rusage before{};
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &before);
  spin(iterations);
  ::getrusage(RUSAGE_THREAD, &after);
  return usage_nanoseconds(after.ru_utime) + usage_nanoseconds(after.ru_stime) -
         usage_nanoseconds(before.ru_utime) - usage_nanoseconds(before.ru_stime);
}

struct timer_under_test {
  const char* name;
  const char* kernel_clock_name;
  clockid_t kernel_clock;
  nanosecond_count (*measure)(std::uint64_t iterations);
};

const timer_under_test timers[] = {
    {"`cpu_timer`", "process", CLOCK_PROCESS_CPUTIME_ID, timed<tarkel::timer::cpu_timer>},
    {"`precise_cpu_timer`", "process", CLOCK_PROCESS_CPUTIME_ID,
     timed<tarkel::timer::precise_cpu_timer>},
    {"`thread_cpu_timer`", "thread", CLOCK_THREAD_CPUTIME_ID,
     timed<tarkel::timer::thread_cpu_timer>},
    {"raw `getrusage(RUSAGE_THREAD)`", "thread", CLOCK_THREAD_CPUTIME_ID,
     raw_thread_usage},
};
constexpr std::size_t timer_count = sizeof timers / sizeof timers[0];

struct errors {
  std::vector<nanosecond_count> sizes;
  int zero_readings = 0;
};

double milliseconds(nanosecond_count count) { return static_cast<double>(count) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::uint64_t per_millisecond = iterations_per_millisecond();
  std::printf("%d stretches of each length; errors against the kernel's clock\n\n",
              rounds);
  std::printf(
      "| timer | kernel clock | stretch | reads 0 | mean error | median | max |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const int length : {1, 5, 15}) {
    errors found[timer_count];
    // Interleaved, so that a machine's drift reaches every timer alike.
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t t = 0; t < timer_count; ++t) {
        const nanosecond_count before = clock_reading(timers[t].kernel_clock);
        const nanosecond_count reading = timers[t].measure(per_millisecond * length);
        const nanosecond_count kernel = clock_reading(timers[t].kernel_clock) - before;
        found[t].sizes.push_back(std::llabs(reading - kernel));
        if (reading == 0) ++found[t].zero_readings;
      }
    }
    for (std::size_t t = 0; t < timer_count; ++t) {
      std::vector<nanosecond_count>& sizes = found[t].sizes;
      std::sort(sizes.begin(), sizes.end());
      nanosecond_count sum = 0;
      for (const nanosecond_count size : sizes) sum += size;
      std::printf("| %s | %s | %d ms | %d %% | %.3f ms | %.3f ms | %.3f ms |\n",
                  timers[t].name, timers[t].kernel_clock_name, length,
                  found[t].zero_readings * 100 / rounds, milliseconds(sum / rounds),
                  milliseconds(sizes[sizes.size() / 2]), milliseconds(sizes.back()));
    }
  }
}
