// timer_stats::add() alone and with 16 threads adding at once, snapshot() idle and
// under 16 adders, the adders' cost under a reader, and the memory of one timer_stats,
// beside the accumulators users write by hand: unsynchronized, the floor; behind one
// mutex, the usual peer; and one per thread, merged at the end. The ratio table in
// timer_benchmark.cpp divides some of their minimums.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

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

// What programs write to keep threads apart: an accumulator per thread, merged under a
// mutex when the thread is done.
struct per_thread_accumulators {
  std::mutex guard;
  hand_written_accumulator merged;

  void merge(const hand_written_accumulator& own) {
    const std::lock_guard<std::mutex> hold(guard);
    merged.count += own.count;
    for (int i = 0; i < 3; ++i) {
      merged.sum[i] += own.sum[i];
      merged.squares[i] += own.squares[i];
      merged.min[i] = std::min(merged.min[i], own.min[i]);
      merged.max[i] = std::max(merged.max[i], own.max[i]);
    }
  }
};

per_thread_accumulators shared_per_thread;

void per_thread_add_thread_cpu(benchmark::State& state) {
  hand_written_accumulator own;
  adds_in_threads(state, own);
  shared_per_thread.merge(own);
}
BENCHMARK(per_thread_add_thread_cpu)->Threads(1)->Threads(16)->UseManualTime();

// Threads that add without pause until they are stopped.
template <typename Accumulator>
class background_adders {
 public:
  background_adders(Accumulator& target, int count) {
    for (int t = 0; t < count; ++t) {
      threads.emplace_back([this, &target, t] {
        unsigned next = static_cast<unsigned>(t);
        bool counted = false;
        while (!stopped.load(std::memory_order_relaxed)) {
          for (int i = 0; i < 100; ++i) target.add(intervals[next++ % 8]);
          if (!counted) ++adding;
          counted = true;
        }
      });
    }
    // Measured only once every adder adds.
    while (adding.load() < count) std::this_thread::yield();
  }
  ~background_adders() {
    stopped = true;
    for (std::thread& thread : threads) thread.join();
  }

 private:
  std::atomic<bool> stopped{false};
  std::atomic<int> adding{0};
  std::vector<std::thread> threads;
};

// Wall times spread from 1 us to 10 s, as a region's calls are.
std::vector<cpu_times> spread_intervals() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> exponent(std::log(1e3), std::log(1e10));
  std::vector<cpu_times> spread;
  for (int i = 0; i < 4096; ++i) {
    const auto wall = static_cast<nanosecond_count>(std::exp(exponent(random)));
    spread.push_back({wall, wall / 2, wall / 8});
  }
  return spread;
}

const std::vector<cpu_times> spread = spread_intervals();

// Each of `threads` adds the spread once. `between(adding)` runs once the threads are
// made and before they add, then once they have added and before they end.
template <typename Between>
void fill(timer_stats& stats, int threads, Between between) {
  std::atomic<int> stage{0};
  std::atomic<int> done{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t) {
    adders.emplace_back([&] {
      while (stage.load() == 0) std::this_thread::yield();
      for (const cpu_times& interval : spread) stats.add(interval);
      ++done;
      while (stage.load() == 1) std::this_thread::yield();
    });
  }
  between(true);
  stage = 1;
  while (done.load() < threads) std::this_thread::yield();
  between(false);
  stage = 2;
  for (std::thread& adder : adders) adder.join();
}

void fill(timer_stats& stats, int threads) {
  fill(stats, threads, [](bool) {});
}

// The reader's own processor time per snapshot(), so that the adders' turns for a
// core add nothing to it. The argument is the number of threads adding meanwhile;
// the statistics always hold the shards of 16.
void stats_snapshot_thread_cpu(benchmark::State& state) {
  timer_stats stats("bench");
  fill(stats, 16);
  const background_adders<timer_stats> adders(stats, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const double begin = thread_cpu_seconds();
    benchmark::DoNotOptimize(stats.snapshot());
    state.SetIterationTime(thread_cpu_seconds() - begin);
  }
}
BENCHMARK(stats_snapshot_thread_cpu)->Arg(0)->UseManualTime();
// Where 16 adders share a few processors, a snapshot waits, asleep, for each adder that
// lost its processor holding its shard: some 100 ms on 2 processors for a few hundred
// microseconds of the reader's own. A fixed count of snapshots keeps the run's wall time
// bounded there.
BENCHMARK(stats_snapshot_thread_cpu)->Arg(16)->Iterations(10)->UseManualTime();

// The peer's reading: a copy of its sums under its mutex.
void mutex_guarded_snapshot_thread_cpu(benchmark::State& state) {
  mutex_guarded_accumulator guarded;
  const background_adders<mutex_guarded_accumulator> adders(
      guarded, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const double begin = thread_cpu_seconds();
    {
      const std::lock_guard<std::mutex> hold(guarded.guard);
      hand_written_accumulator copy = guarded.sums;
      benchmark::DoNotOptimize(copy);
    }
    state.SetIterationTime(thread_cpu_seconds() - begin);
  }
}
BENCHMARK(mutex_guarded_snapshot_thread_cpu)->Arg(0)->UseManualTime();
BENCHMARK(mutex_guarded_snapshot_thread_cpu)->Arg(16)->Iterations(10)->UseManualTime();

timer_stats read_stats("bench");

// 16 threads' adds, as stats_add_thread_cpu, while a reader takes a snapshot every
// millisecond.
void stats_add_under_reader_thread_cpu(benchmark::State& state) {
  std::unique_ptr<std::thread> reader;
  static std::atomic<bool> reading{false};
  if (state.thread_index() == 0) {
    reading = true;
    reader = std::make_unique<std::thread>([] {
      while (reading.load()) {
        benchmark::DoNotOptimize(read_stats.snapshot());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  adds_in_threads(state, read_stats);
  if (reader) {
    reading = false;
    reader->join();
  }
}
BENCHMARK(stats_add_under_reader_thread_cpu)->Threads(16)->UseManualTime();

// A server's statistics, one per endpoint: each thread adds to `count` statistics in
// turn. The row is the processor time per add over the number of threads, as above.
std::vector<std::unique_ptr<timer_stats>> make_many_stats() {
  std::vector<std::unique_ptr<timer_stats>> all;
  for (int i = 0; i < 128; ++i) all.push_back(std::make_unique<timer_stats>("endpoint"));
  return all;
}
const std::vector<std::unique_ptr<timer_stats>> many_stats = make_many_stats();

void stats_add_many_thread_cpu(benchmark::State& state) {
  const auto count = static_cast<unsigned>(state.range(0));
  constexpr int batch = 1000;
  unsigned next = static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    const double begin = thread_cpu_seconds();
    for (int i = 0; i < batch; ++i, ++next)
      many_stats[next % count]->add(intervals[next % 8]);
    state.SetIterationTime(thread_cpu_seconds() - begin);
  }
}
BENCHMARK(stats_add_many_thread_cpu)
    ->Arg(1)
    ->Arg(8)
    ->Arg(128)
    ->Threads(16)
    ->UseManualTime();
BENCHMARK(stats_add_many_thread_cpu)->Arg(8)->Threads(128)->UseManualTime();

// The wall time a snapshot takes while 16 threads add without pause: on few processors,
// the waits for adders that lost their processor holding their shards.
void stats_snapshot_wall(benchmark::State& state) {
  timer_stats stats("bench");
  fill(stats, 16);
  const background_adders<timer_stats> adders(stats, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(stats.snapshot());
}
BENCHMARK(stats_snapshot_wall)->Arg(0)->UseRealTime();
BENCHMARK(stats_snapshot_wall)->Arg(16)->Iterations(10)->UseRealTime();

// A measurement of a scope: wall time and the thread's processor time at each end,
// added to the statistics. The floor is what programs write by hand: the steady clock
// and the thread's CPU clock at each end, the pair pushed into a vector under a mutex.
struct hand_written_measurements {
  std::mutex guard;
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
};
hand_written_measurements hand_written_taken;

std::int64_t thread_cpu_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

void hand_written_measure(benchmark::State& state) {
  for (auto _ : state) {
    const auto wall_start = std::chrono::steady_clock::now();
    const std::int64_t cpu_start = thread_cpu_nanoseconds();
    const auto wall_end = std::chrono::steady_clock::now();
    const std::int64_t cpu_end = thread_cpu_nanoseconds();
    const std::lock_guard<std::mutex> hold(hand_written_taken.guard);
    if (hand_written_taken.taken.size() > 1'000'000) hand_written_taken.taken.clear();
    hand_written_taken.taken.emplace_back((wall_end - wall_start).count(),
                                          cpu_end - cpu_start);
  }
}
BENCHMARK(hand_written_measure)->Threads(1)->Threads(8)->UseRealTime();

timer_stats measured_stats("bench");

template <typename Timer>
void stats_measure(benchmark::State& state) {
  for (auto _ : state) {
    const auto timing = measured_stats.measure<Timer>();
  }
}
BENCHMARK(stats_measure<tarkel::timer::thread_cpu_timer>)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(stats_measure<tarkel::timer::thread_cpu_total_timer>)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

// The memory a timer_stats takes, resident, once `threads` threads have each added the
// spread of intervals: the counter is the bytes, beside the peers' own; the time is of
// no interest. One thread is the benchmark's own; more are made before the first
// reading, so that their stacks are left out.
void stats_memory(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::int64_t before = 0;
    auto stats = std::make_unique<timer_stats>("bench");
    if (threads == 1) {
      before = resident_bytes();
      for (const cpu_times& interval : spread) stats->add(interval);
      bytes = resident_bytes() - before;
      continue;
    }
    fill(*stats, threads, [&](bool adding) {
      if (adding) {
        before = resident_bytes();
      } else {
        bytes = resident_bytes() - before;
      }
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peer_bytes"] = static_cast<double>(sizeof(mutex_guarded_accumulator));
  state.counters["per_thread_peer_bytes"] =
      static_cast<double>(threads * sizeof(hand_written_accumulator));
}
BENCHMARK(stats_memory)->Arg(1)->Arg(16)->Iterations(3);

}  // namespace
