// Each timer's processor time against the kernel's CPU clock read around the same busy
// stretch, for stretches of 1, 5 and 15 ms, and its user/system split over work spent
// almost all in the kernel. Prints a Markdown table of each.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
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

// Plain arithmetic for `length` of wall time, read from the vDSO's clock: no system
// call brings a kernel count up to date along the way.
void spin(std::chrono::microseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  volatile std::uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 1'000; ++i) sink = sink + i;
  }
}

// A reading's processor time, user plus system, over a busy stretch.
template <typename Timer>
nanosecond_count timed(std::chrono::milliseconds length) {
  Timer timer;
  spin(length);
  timer.stop();
  const cpu_times spent = timer.elapsed();
  return spent.user + spent.system;
}

nanosecond_count usage_nanoseconds(const timeval& time) {
  return nanosecond_count{time.tv_sec} * 1'000'000'000 + time.tv_usec * 1'000;
}

// getrusage(RUSAGE_THREAD) alone, without the thread clock read that brings it up to
// date.
nanosecond_count raw_thread_usage(std::chrono::milliseconds length) {
  rusage before{};
  rusage after{};
  ::getrusage(RUSAGE_THREAD, &before);
  spin(length);
  ::getrusage(RUSAGE_THREAD, &after);
  return usage_nanoseconds(after.ru_utime) + usage_nanoseconds(after.ru_stime) -
         usage_nanoseconds(before.ru_utime) - usage_nanoseconds(before.ru_stime);
}

struct timer_under_test {
  const char* name;
  const char* kernel_clock_name;
  clockid_t kernel_clock;
  nanosecond_count (*measure)(std::chrono::milliseconds length);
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
  nanosecond_count kernel_total = 0;
};

double milliseconds(nanosecond_count count) { return static_cast<double>(count) / 1e6; }

// Work almost all in the kernel: reads of /dev/zero, which clear a buffer there, for
// `length` of wall time.
void kernel_work(std::chrono::microseconds length) {
  static const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  static char buffer[1 << 16];
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
    if (::read(zero, buffer, sizeof buffer) < 0) std::abort();
  }
}

template <typename Timer>
cpu_times timed_kernel_work(std::chrono::microseconds length) {
  Timer timer;
  kernel_work(length);
  timer.stop();
  return timer.elapsed();
}

struct split_timer {
  const char* name;
  cpu_times (*measure)(std::chrono::microseconds length);
};

const split_timer split_timers[] = {
    {"`cpu_timer`", timed_kernel_work<tarkel::timer::cpu_timer>},
    {"`precise_cpu_timer`", timed_kernel_work<tarkel::timer::precise_cpu_timer>},
    {"`thread_cpu_timer`", timed_kernel_work<tarkel::timer::thread_cpu_timer>},
};

// The kernel splits processor time by sampling at scheduler ticks, so a long stretch
// gives the work's true share of system time; short stretches are read against it. The
// split error is how far the system time read lies from that share of the total read.
void print_split_errors(int rounds) {
  const cpu_times long_run =
      timed_kernel_work<tarkel::timer::precise_cpu_timer>(std::chrono::seconds(3));
  const double share = static_cast<double>(long_run.system) /
                       static_cast<double>(long_run.user + long_run.system);
  std::printf("\n%d stretches of work %.1f %% in the kernel (its share over 3 s)\n\n",
              rounds, 100 * share);
  std::printf(
      "| timer | stretch | system share read: median | mean | range | mean split error "
      "| max |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::minstd_rand random;
  std::uniform_int_distribution<int> pause(0, 10'000);
  constexpr std::size_t count = sizeof split_timers / sizeof split_timers[0];
  for (const int length : {1, 5, 15, 50}) {
    std::vector<double> shares[count];
    std::vector<double> errors[count];
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t t = 0; t < count; ++t) {
        spin(std::chrono::microseconds(pause(random)));
        const cpu_times read = split_timers[t].measure(std::chrono::milliseconds(length));
        const double total = static_cast<double>(read.user + read.system);
        if (total <= 0) continue;  // a tick timer's zero reading has no split
        shares[t].push_back(static_cast<double>(read.system) / total);
        errors[t].push_back(std::fabs(static_cast<double>(read.system) - share * total));
      }
    }
    for (std::size_t t = 0; t < count; ++t) {
      if (shares[t].empty()) continue;
      std::vector<double>& read_shares = shares[t];
      std::sort(read_shares.begin(), read_shares.end());
      double share_sum = 0;
      for (const double read_share : read_shares) share_sum += read_share;
      double error_sum = 0;
      for (const double error : errors[t]) error_sum += error;
      std::printf(
          "| %s | %d ms | %.1f %% | %.1f %% | %.1f–%.1f %% | %.3f ms | %.3f ms |\n",
          split_timers[t].name, length, 100 * read_shares[read_shares.size() / 2],
          100 * share_sum / static_cast<double>(read_shares.size()),
          100 * read_shares.front(), 100 * read_shares.back(),
          error_sum / static_cast<double>(errors[t].size()) / 1e6,
          *std::max_element(errors[t].begin(), errors[t].end()) / 1e6);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::printf("%d stretches of each length; errors against the kernel's clock\n\n",
              rounds);
  std::printf(
      "| timer | kernel clock | stretch | kernel's mean | reads 0 | mean error | median "
      "| "
      "max |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::minstd_rand random;
  std::uniform_int_distribution<int> pause(0, 10'000);
  for (const int length : {1, 5, 15}) {
    errors found[timer_count];
    // Interleaved, so that a machine's drift reaches every timer alike. A busy pause of
    // random length before each stretch puts its start anywhere between two ticks.
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t t = 0; t < timer_count; ++t) {
        spin(std::chrono::microseconds(pause(random)));
        const nanosecond_count before = clock_reading(timers[t].kernel_clock);
        const nanosecond_count reading =
            timers[t].measure(std::chrono::milliseconds(length));
        const nanosecond_count kernel = clock_reading(timers[t].kernel_clock) - before;
        found[t].sizes.push_back(std::llabs(reading - kernel));
        found[t].kernel_total += kernel;
        if (reading == 0) ++found[t].zero_readings;
      }
    }
    for (std::size_t t = 0; t < timer_count; ++t) {
      std::vector<nanosecond_count>& sizes = found[t].sizes;
      std::sort(sizes.begin(), sizes.end());
      nanosecond_count sum = 0;
      for (const nanosecond_count size : sizes) sum += size;
      std::printf("| %s | %s | %d ms | %.3f ms | %d %% | %.3f ms | %.3f ms | %.3f ms |\n",
                  timers[t].name, timers[t].kernel_clock_name, length,
                  milliseconds(found[t].kernel_total / rounds),
                  found[t].zero_readings * 100 / rounds, milliseconds(sum / rounds),
                  milliseconds(sizes[sizes.size() / 2]), milliseconds(sizes.back()));
    }
  }
  print_split_errors(rounds);
}
