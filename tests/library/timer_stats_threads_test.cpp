// timer_stats on the real clocks with many threads: whose processor time a measurement
// counts, take() while 16 threads add, and adds from a profiling signal's handler on the
// adding thread, in the middle of its own adds and readings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "burn_cpu.hpp"
#include "cpu_times_io.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::timer_stats;

// Runs `body(t)` on `count` threads that start together.
template <typename Body>
void on_threads(int count, Body body) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

constexpr int spinning_threads = 8;
constexpr int scopes_per_thread = 5;

// Each thread's scopes spin 20 ms of their own processor time, many scheduler ticks.
template <typename Timer>
cpu_times spinning_totals() {
  timer_stats stats("spin");
  on_threads(spinning_threads, [&](int) {
    for (int i = 0; i < scopes_per_thread; ++i) {
      const auto timing = stats.measure<Timer>();
      tarkel_test::burn_cpu(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(stats.cpu_time_count(), std::uint64_t{spinning_threads * scopes_per_thread});
  return stats.total();
}

// A thread's processor time fits in its own wall time, 10 ms of ticks aside.
TEST(TimerStatsMeasure, CountsTheCallingThreadOnly) {
  const cpu_times total = spinning_totals<tarkel::timer::thread_cpu_timer>();
  EXPECT_LE(total.cpu_time().count(), total.wall + 10'000'000) << total.wall;
  EXPECT_GE(total.cpu_time().count(), spinning_threads * scopes_per_thread * 20'000'000);
}

// The process's time takes in the other threads spinning meanwhile: far more than the
// scopes' own, however many cores the threads share.
TEST(TimerStatsMeasure, PreciseCountsEveryThread) {
  const cpu_times total = spinning_totals<tarkel::timer::precise_cpu_timer>();
  constexpr std::int64_t scopes_own = spinning_threads * scopes_per_thread * 20'000'000LL;
  EXPECT_GT(total.cpu_time().count(), 2 * scopes_own) << total.wall;
}

TEST(TimerStatsTake, CountsEachIntervalOnceUnderSixteenAdders) {
  constexpr int adders = 16;
  constexpr int adds_per_adder = 50'000;
  timer_stats stats("region");
  std::atomic<bool> done{false};
  timer_stats::summary taken;
  int takes = 0;
  std::thread reader([&] {
    while (!done.load()) {
      taken += stats.take();
      ++takes;
    }
  });
  on_threads(adders, [&](int t) {
    for (int i = 0; i < adds_per_adder; ++i) stats.add({1 + t, 1, -1 + (i % 2) * 3});
  });
  done = true;
  reader.join();
  taken += stats.take();
  EXPECT_GT(takes, 1);
  EXPECT_EQ(taken.count(), std::uint64_t{adders * adds_per_adder});
  EXPECT_EQ(taken.cpu_time_count(), std::uint64_t{adders * adds_per_adder / 2});
  EXPECT_EQ(taken.total(),
            (cpu_times{adds_per_adder * (adders * (adders + 1) / 2),
                       adders * adds_per_adder / 2, adders * adds_per_adder}));
  EXPECT_EQ(stats.count(), 0u);
}

TEST(TimerStatsTake, ResetEmpties) {
  timer_stats stats("region");
  stats.add({5, 1, 1});
  stats.reset();
  EXPECT_EQ(stats.snapshot().count(), 0u);
  stats.add({7, 2, 2});
  EXPECT_EQ(stats.take().total(), (cpu_times{7, 2, 2}));
}

timer_stats* signalled_stats = nullptr;
std::atomic<std::uint64_t> handler_adds{0};

void add_from_handler(int) {
  signalled_stats->add({1, -1, -1});
  handler_adds.fetch_add(1, std::memory_order_relaxed);
}

struct signal_case {
  const char* name;
  friend void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }
  bool reading;  // the thread also takes snapshots, which the handler interrupts
};

class TimerStatsSignal : public testing::TestWithParam<signal_case> {};

// A 50 us profiling timer interrupts the thread in its adds, and its readings, over and
// over: every add counts, and nothing waits for ever.
TEST_P(TimerStatsSignal, HandlerAddsOnTheAddingThread) {
  timer_stats stats("region");
  signalled_stats = &stats;
  handler_adds = 0;
  struct sigaction action {};
  action.sa_handler = add_from_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGPROF, &action, nullptr), 0);
  const itimerval every_50us{{0, 50}, {0, 50}};
  ASSERT_EQ(setitimer(ITIMER_PROF, &every_50us, nullptr), 0);
  constexpr std::uint64_t own_adds = 2'000'000;
  for (std::uint64_t i = 0; i < own_adds; ++i) {
    stats.add({2, 2, 2});
    if (GetParam().reading && i % 20'000 == 0) {
      EXPECT_GE(stats.snapshot().count(), i);
    }
  }
  const itimerval off{};
  setitimer(ITIMER_PROF, &off, nullptr);
  // Ignored rather than default: a signal still on its way, as valgrind delivers them
  // late, then ends nothing.
  signal(SIGPROF, SIG_IGN);
  const std::uint64_t from_handler = handler_adds.load();
  EXPECT_GT(from_handler, 0u);
  const timer_stats::summary all = stats.snapshot();
  EXPECT_EQ(all.count(), own_adds + from_handler);
  EXPECT_EQ(all.cpu_time_count(), own_adds);
  EXPECT_EQ(all.total().wall, static_cast<std::int64_t>(2 * own_adds + from_handler));
}

const signal_case signal_cases[] = {{"Adding", false}, {"AddingAndReading", true}};

INSTANTIATE_TEST_SUITE_P(Interrupted, TimerStatsSignal, testing::ValuesIn(signal_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
