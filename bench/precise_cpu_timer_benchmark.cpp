// precise_cpu_timer, thread_cpu_timer and scoped_timer beside the raw calls they are
// made of. The ratio table in timer_benchmark.cpp divides their minimums.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include <cstdint>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::precise_cpu_timer;
using tarkel::timer::thread_cpu_timer;

void raw_precise_sample(benchmark::State& state) {
  timespec now{};
  rusage self{};
  rusage children{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(::getrusage(RUSAGE_SELF, &self));
    benchmark::DoNotOptimize(::getrusage(RUSAGE_CHILDREN, &children));
  }
}
BENCHMARK(raw_precise_sample);

void precise_start(benchmark::State& state) {
  precise_cpu_timer timer;
  for (auto _ : state) {
    timer.start();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(precise_start);

// What thread_cpu_timer reads: the thread's CPU clock brings its usage up to date.
void raw_thread_sample(benchmark::State& state) {
  timespec now{};
  timespec thread_clock{};
  rusage usage{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_clock));
    benchmark::DoNotOptimize(::getrusage(RUSAGE_THREAD, &usage));
  }
}
BENCHMARK(raw_thread_sample);

// The same with the kernel's thread id, which tells a child process's thread from its
// parent's: the floor for a sample that no child mistakes for its parent's thread.
void raw_checked_thread_sample(benchmark::State& state) {
  timespec now{};
  timespec thread_clock{};
  rusage usage{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(::syscall(SYS_gettid));
    benchmark::DoNotOptimize(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_clock));
    benchmark::DoNotOptimize(::getrusage(RUSAGE_THREAD, &usage));
  }
}
BENCHMARK(raw_checked_thread_sample);

// The usage alone, as servers read it, behind by up to a scheduler tick.
void raw_thread_usage(benchmark::State& state) {
  timespec now{};
  rusage usage{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(::getrusage(RUSAGE_THREAD, &usage));
  }
}
BENCHMARK(raw_thread_usage);

void thread_start(benchmark::State& state) {
  thread_cpu_timer timer;
  for (auto _ : state) {
    timer.start();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(thread_start);

using tarkel::timer::cpu_times;

// One reading as precise_cpu_timer takes it, written by hand.
cpu_times raw_precise_reading() {
  const auto nanoseconds = [](const timeval& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + std::int64_t{time.tv_usec} * 1'000;
  };
  timespec now{};
  rusage self{};
  rusage children{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec,
          nanoseconds(self.ru_utime) + nanoseconds(children.ru_utime),
          nanoseconds(self.ru_stime) + nanoseconds(children.ru_stime)};
}

// A scoped_timer's whole life: construction, destruction and the call with the interval.
void scoped_timer_lifetime(benchmark::State& state) {
  cpu_times kept{};
  const auto keep = [&kept](const cpu_times& spent) { kept = spent; };
  for (auto _ : state) {
    { tarkel::timer::scoped_timer<decltype(keep)> timer(keep); }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(scoped_timer_lifetime);

// The floor: two readings by hand, their difference and the same call.
void hand_written_scoped_lifetime(benchmark::State& state) {
  cpu_times kept{};
  const auto keep = [&kept](const cpu_times& spent) { kept = spent; };
  for (auto _ : state) {
    const cpu_times start = raw_precise_reading();
    keep(raw_precise_reading() - start);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(hand_written_scoped_lifetime);

// A thread's first sample works out the thread's identity: a new thread per iteration,
// beside a new thread that takes the raw sample.
void thread_first_sample(benchmark::State& state) {
  for (auto _ : state) {
    std::thread([] {
      thread_cpu_timer timer;
      benchmark::DoNotOptimize(timer);
    }).join();
  }
}
BENCHMARK(thread_first_sample)->UseRealTime();

void raw_sample_on_a_new_thread(benchmark::State& state) {
  for (auto _ : state) {
    std::thread([] {
      timespec now{};
      timespec thread_clock{};
      rusage usage{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      benchmark::DoNotOptimize(now);
      benchmark::DoNotOptimize(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_clock));
      benchmark::DoNotOptimize(::getrusage(RUSAGE_THREAD, &usage));
    }).join();
  }
}
BENCHMARK(raw_sample_on_a_new_thread)->UseRealTime();

}  // namespace
