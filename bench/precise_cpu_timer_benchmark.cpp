// precise_cpu_timer, thread_cpu_timer and scoped_timer beside the raw calls they are
// made of. The ratio table in timer_benchmark.cpp divides their minimums.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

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

void thread_elapsed_running(benchmark::State& state) {
  const thread_cpu_timer timer;
  for (auto _ : state) benchmark::DoNotOptimize(timer.elapsed());
}
BENCHMARK(thread_elapsed_running);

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

std::int64_t monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One sample on each of 10,000 new threads in turn, each its thread's first, timed on
// its own: the least of those times, as the machine's noise only ever adds time, and a
// thread's making is left out.
template <typename Sample>
void first_sample_on_new_threads(benchmark::State& state, Sample sample) {
  constexpr std::size_t thread_count = 10'000;
  std::vector<std::int64_t> spent(thread_count);
  for (auto _ : state) {
    for (std::int64_t& nanoseconds : spent) {
      std::thread([&nanoseconds, &sample] {
        const std::int64_t before = monotonic_nanoseconds();
        sample();
        nanoseconds = monotonic_nanoseconds() - before;
      }).join();
    }
    const std::int64_t least = *std::min_element(spent.begin(), spent.end());
    state.SetIterationTime(static_cast<double>(least) * 1e-9);
  }
}
BENCHMARK_CAPTURE(first_sample_on_new_threads, thread_cpu_timer,
                  [] {
                    thread_cpu_timer timer;
                    benchmark::DoNotOptimize(timer);
                  })
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(first_sample_on_new_threads, raw_thread_sample,
                  [] {
                    timespec now{};
                    timespec thread_clock{};
                    rusage usage{};
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    benchmark::DoNotOptimize(now);
                    benchmark::DoNotOptimize(
                        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_clock));
                    benchmark::DoNotOptimize(::getrusage(RUSAGE_THREAD, &usage));
                  })
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
