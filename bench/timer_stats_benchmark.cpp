// timer_stats::add() alone and with 16 threads adding at once, beside the accumulators
// users write by hand: unsynchronized, the floor, and behind one mutex, the usual peer.
// The ratio table in timer_benchmark.cpp divides their minimums.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;
using tarkel::timer::timer_stats;

// Intervals that differ, so that no add() is the one before it again.
constexpr cpu_times intervals[8] = {
    {1'200, 1'000, 100}, {1'350, 1'100, 120}, {1'100, 900, 90},  {2'400, 2'000, 300},
    {1'250, 1'050, 110}, {1'300, 1'000, 200}, {1'150, 950, 100}, {9'000, 8'000, 700},
};

// What a single-threaded program writes for itself: sums and extremes, no lock.
struct hand_written_accumulator {
  std::uint64_t count = 0;
  double sum[3] = {};
  double squares[3] = {};
  nanosecond_count min[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
  nanosecond_count max[3] = {INT64_MIN, INT64_MIN, INT64_MIN};

  void add(const cpu_times& interval) {
    const nanosecond_count fields[3] = {interval.wall, interval.user, interval.system};
    ++count;
    for (int i = 0; i < 3; ++i) {
      sum[i] += fields[i];
      squares[i] += static_cast<double>(fields[i]) * fields[i];
      min[i] = std::min(min[i], fields[i]);
      max[i] = std::max(max[i], fields[i]);
    }
  }
};

// The same behind one mutex, as programs make it safe for threads.
struct mutex_guarded_accumulator {
  std::mutex guard;
  hand_written_accumulator sums;

  void add(const cpu_times& interval) {
    const std::lock_guard<std::mutex> hold(guard);
    sums.add(interval);
  }
};

void stats_add(benchmark::State& state) {
  timer_stats stats("bench");
  unsigned next = 0;
  for (auto _ : state) stats.add(intervals[next++ % 8]);
}
BENCHMARK(stats_add);

void hand_written_add(benchmark::State& state) {
  hand_written_accumulator sums;
  unsigned next = 0;
  for (auto _ : state) {
    sums.add(intervals[next++ % 8]);
    benchmark::DoNotOptimize(sums);
  }
}
BENCHMARK(hand_written_add);

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Each thread's own processor time for batches of adds to one shared accumulator.
// Google Benchmark averages the threads' times and divides by all threads' iterations,
// so a row shows the processor time per add divided by the number of threads.
template <typename Accumulator>
void adds_in_threads(benchmark::State& state, Accumulator& shared) {
  constexpr int batch = 1000;
  unsigned next = static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    const double begin = thread_cpu_seconds();
    for (int i = 0; i < batch; ++i) shared.add(intervals[next++ % 8]);
    state.SetIterationTime(thread_cpu_seconds() - begin);
  }
}

timer_stats shared_stats("bench");
mutex_guarded_accumulator shared_accumulator;

void stats_add_thread_cpu(benchmark::State& state) {
  adds_in_threads(state, shared_stats);
}
BENCHMARK(stats_add_thread_cpu)->Threads(1)->Threads(16)->UseManualTime();

void mutex_guarded_add_thread_cpu(benchmark::State& state) {
  adds_in_threads(state, shared_accumulator);
}
BENCHMARK(mutex_guarded_add_thread_cpu)->Threads(1)->Threads(16)->UseManualTime();

}  // namespace
