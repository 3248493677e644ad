// A region's enter and exit beside their floor, two reads of std::chrono's steady
// clock; switched off; traced; with the thread's processor time beside two raw reads of
// its clock; on 16 threads at once against one; under a collector that reads 64 threads'
// trees without pause; collecting 16 and 64 threads of 1,000 regions each, each in a
// process of its own; and the
// memory of a (thread, region) pair. The ratio table in timer_benchmark.cpp divides
// their minimums.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tarkel/regions.hpp"

namespace {

void two_steady_clock_reads(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(two_steady_clock_reads);

void region_literal(benchmark::State& state) {
  TARKEL_REGION("benchmark");
  for (auto _ : state) {
    TARKEL_REGION("region_literal");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(region_literal);

void region_begin_and_end(benchmark::State& state) {
  TARKEL_REGION("benchmark");
  for (auto _ : state) {
    tarkel::timer::region_begin("region_begin_and_end");
    tarkel::timer::region_end("region_begin_and_end");
  }
}
BENCHMARK(region_begin_and_end);

void region_copied_name(benchmark::State& state) {
  TARKEL_REGION("benchmark");
  const std::string name = "region_copied_name";
  for (auto _ : state) {
    const tarkel::timer::region timed{name};
    benchmark::ClobberMemory();
  }
}
BENCHMARK(region_copied_name);

void region_switched_off(benchmark::State& state) {
  tarkel::timer::set_regions_enabled(false);
  for (auto _ : state) {
    TARKEL_REGION("region_switched_off");
    benchmark::ClobberMemory();
  }
  tarkel::timer::set_regions_enabled(true);
}
BENCHMARK(region_switched_off);

void region_traced(benchmark::State& state) {
  tarkel::timer::start_region_trace(4096);
  {
    TARKEL_REGION("benchmark");
    for (auto _ : state) {
      TARKEL_REGION("region_traced");
      benchmark::ClobberMemory();
    }
  }
  tarkel::timer::start_region_trace(0);
}
BENCHMARK(region_traced);

void two_thread_clock_reads(benchmark::State& state) {
  timespec now{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    benchmark::DoNotOptimize(now);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(two_thread_clock_reads);

void region_thread_cpu(benchmark::State& state) {
  tarkel::timer::set_region_clock(tarkel::timer::region_clock::thread_cpu);
  {
    TARKEL_REGION("benchmark");
    for (auto _ : state) {
      TARKEL_REGION("region_thread_cpu");
      benchmark::ClobberMemory();
    }
  }
  tarkel::timer::set_region_clock(tarkel::timer::region_clock::wall);
}
BENCHMARK(region_thread_cpu);

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Each thread's processor time for batches of regions. Google Benchmark averages the
// threads' times and divides by all threads' iterations, so a row shows the time per
// region over the number of threads.
void regions_in_threads(benchmark::State& state) {
  constexpr int batch = 1000;
  TARKEL_REGION("benchmark");
  for (auto _ : state) {
    const double begin = thread_cpu_seconds();
    for (int i = 0; i < batch; ++i) {
      TARKEL_REGION("regions_in_threads");
      benchmark::ClobberMemory();
    }
    state.SetIterationTime(thread_cpu_seconds() - begin);
  }
}
BENCHMARK(regions_in_threads)->Threads(1)->Threads(16)->UseManualTime();

// 1,000 names for as many regions, alive for the whole run, as literals are.
const std::vector<std::string>& region_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (int name = 0; name < 1'000; ++name)
      made.push_back("region " + std::to_string(name));
    return made;
  }();
  return names;
}

// Makes `threads` threads that each enter 1,000 regions, and waits for them to end.
void make_ended_threads(int threads) {
  for (int made = 0; made < threads; ++made) {
    std::thread([] {
      TARKEL_REGION("collected");
      for (const std::string& name : region_names()) {
        tarkel::timer::region_begin(name.c_str());
        tarkel::timer::region_end(name);
      }
    }).join();
  }
}

// What `measure` returns, run in a child process: the threads and regions it makes stay
// out of the other rows. Negative where the child failed.
template <typename Measure>
double in_child(Measure measure) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const double measured = measure();
    const bool written =
        ::write(pipe_ends[1], &measured, sizeof measured) == sizeof measured;
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  double measured = -1;
  if (child == -1 ||
      ::read(pipe_ends[0], &measured, sizeof measured) != sizeof measured) {
    measured = -1;
  }
  ::close(pipe_ends[0]);
  if (child != -1) ::waitpid(child, nullptr, 0);
  return measured;
}

void report_child_time(benchmark::State& state, double seconds) {
  if (seconds < 0) state.SkipWithError("the measuring child failed");
  state.SetIterationTime(seconds);
}

// The least time of ten collect_regions() over `threads` ended threads of 1,000 regions
// each.
void collect_threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    report_child_time(state, in_child([threads] {
                        make_ended_threads(threads);
                        double least = 1e9;
                        for (int reading = 0; reading < 10; ++reading) {
                          const auto begin = std::chrono::steady_clock::now();
                          benchmark::DoNotOptimize(tarkel::timer::collect_regions());
                          const std::chrono::duration<double> took =
                              std::chrono::steady_clock::now() - begin;
                          least = std::min(least, took.count());
                        }
                        return least;
                      }));
  }
  state.counters["pairs"] = static_cast<double>(threads * 1'000);
}
BENCHMARK(collect_threads)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The least processor time of a batch of 1,000 regions while another thread collects
// 64 threads' trees of 1,000 regions without pause.
void region_under_collector(benchmark::State& state) {
  for (auto _ : state) {
    report_child_time(state, in_child([] {
                        make_ended_threads(64);
                        std::atomic<bool> done{false};
                        std::thread collector([&done] {
                          while (!done.load()) {
                            benchmark::DoNotOptimize(tarkel::timer::collect_regions());
                          }
                        });
                        double least = 1e9;
                        TARKEL_REGION("benchmark");
                        for (int batch = 0; batch < 200; ++batch) {
                          const double begin = thread_cpu_seconds();
                          for (int i = 0; i < 1000; ++i) {
                            TARKEL_REGION("region_under_collector");
                            benchmark::ClobberMemory();
                          }
                          least = std::min(least, thread_cpu_seconds() - begin);
                        }
                        done = true;
                        collector.join();
                        return least;
                      }));
  }
}
BENCHMARK(region_under_collector)->Iterations(1)->UseManualTime();

// The heap that 1,000 new (thread, region) pairs take, per pair, as a counter; the
// time is of no interest.
void region_pair_memory(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    bytes = in_child([] {
      double per_pair = -1;
      std::thread([&per_pair] {
        // The thread's own state and the names come before the reading.
        TARKEL_REGION("pairs");
        const std::vector<std::string>& names = region_names();
        const std::size_t before = mallinfo2().uordblks;
        for (const std::string& name : names) {
          tarkel::timer::region_begin(name.c_str());
          tarkel::timer::region_end(name);
        }
        per_pair = static_cast<double>(mallinfo2().uordblks - before) / 1'000;
      }).join();
      return per_pair;
    });
  }
  state.counters["bytes_per_pair"] = bytes;
}
BENCHMARK(region_pair_memory)->Iterations(1);

}  // namespace
