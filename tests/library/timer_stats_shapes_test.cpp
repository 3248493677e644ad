// timer_stats in the shapes real programs have: many statistics on each thread, no
// memory for a shard, threads that come and go, fork() in a threaded program, and a
// statistics in static storage with an adder still running at exit.
//
// The executable defines mmap() and munmap() itself; the library's calls bind to these
// definitions, which count the mappings alive and refuse new ones on request. Not under
// a sanitizer, whose runtime maps memory through them before they can work.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "cpu_times_io.hpp"
#include "tarkel/timer.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_MAPPINGS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_MAPPINGS 1
#endif

namespace {

#if defined(SANITIZED_MAPPINGS)
constexpr bool mappings_scripted = false;
#else
constexpr bool mappings_scripted = true;
#endif

using mmap_function = void* (*)(void*, std::size_t, int, int, int, off_t);
using munmap_function = int (*)(void*, std::size_t);

mmap_function real_mmap = nullptr;
munmap_function real_munmap = nullptr;
std::atomic<bool> mmap_refused{false};
std::atomic<long> live_mappings{0};

// Looked up before main, so that the lookup's own memory is not taken through them.
__attribute__((constructor)) void find_real_mappings() {
  real_mmap = reinterpret_cast<mmap_function>(::dlsym(RTLD_NEXT, "mmap"));
  real_munmap = reinterpret_cast<munmap_function>(::dlsym(RTLD_NEXT, "munmap"));
}

}  // namespace

#if !defined(SANITIZED_MAPPINGS)
extern "C" void* mmap(void* address, std::size_t size, int protection, int flags,
                      int descriptor, off_t offset) {
  if (mmap_refused.load()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if (real_mmap == nullptr) find_real_mappings();
  void* const mapped = real_mmap(address, size, protection, flags, descriptor, offset);
  if (mapped != MAP_FAILED) ++live_mappings;
  return mapped;
}

extern "C" int munmap(void* address, std::size_t size) {
  if (real_munmap == nullptr) find_real_mappings();
  const int result = real_munmap(address, size);
  if (result == 0) --live_mappings;
  return result;
}
#endif

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::timer_stats;

// Refuses every mapping while alive.
class mappings_refused {
 public:
  mappings_refused() { mmap_refused = true; }
  ~mappings_refused() { mmap_refused = false; }
  mappings_refused(const mappings_refused&) = delete;
  mappings_refused& operator=(const mappings_refused&) = delete;
};

// Thread t adds t + 1 intervals of wall time s + 1 to statistics s, for each s in turn,
// so that each statistics has counts and totals of its own.
TEST(TimerStatsShapes, ManyStatisticsPerThreadEachKeepTheirOwn) {
  constexpr int statistics = 128;
  constexpr int threads = 16;
  std::vector<std::unique_ptr<timer_stats>> all;
  for (int s = 0; s < statistics; ++s)
    all.push_back(std::make_unique<timer_stats>("region"));
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t) {
    adders.emplace_back([&, t] {
      for (int round = 0; round <= t; ++round) {
        for (int s = 0; s < statistics; ++s) all[s]->add({s + 1, 2, 1});
      }
    });
  }
  for (std::thread& adder : adders) adder.join();
  constexpr std::uint64_t each = threads * (threads + 1) / 2;
  for (int s = 0; s < statistics; ++s) {
    const timer_stats::summary summary = all[s]->take();
    EXPECT_EQ(summary.count(), each) << s;
    EXPECT_EQ(summary.total(), (cpu_times{static_cast<std::int64_t>(each) * (s + 1),
                                          static_cast<std::int64_t>(each) * 2,
                                          static_cast<std::int64_t>(each)}))
        << s;
    EXPECT_EQ(summary.cpu_percentile(50).count(), 3) << s;
  }
}

timer_stats* stats_of_handler = nullptr;
void add_in_handler(int) { stats_of_handler->add({7, 3, 4}); }

// With mmap refused from the statistics' birth, adds on the thread and in a signal
// handler return, and count in every statistic but the percentiles.
TEST(TimerStatsShapes, WithoutMemoryAddsReturnAndCount) {
  if (!mappings_scripted) GTEST_SKIP() << "a sanitizer maps memory through mmap()";
  timer_stats stats("no memory");
  stats_of_handler = &stats;
  struct sigaction action {};
  action.sa_handler = add_in_handler;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  {
    const mappings_refused refused;
    for (int i = 0; i < 1000; ++i) stats.add({i, 2 * i, 0});
    ASSERT_EQ(::raise(SIGUSR1), 0);
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
  const timer_stats::summary summary = stats.snapshot();
  EXPECT_EQ(summary.count(), 1001u);
  EXPECT_EQ(summary.cpu_time_count(), 1001u);
  EXPECT_EQ(summary.total(), (cpu_times{999 * 1000 / 2 + 7, 999 * 1000 + 3, 4}));
  EXPECT_EQ(summary.min(), (cpu_times{0, 0, 0}));
  EXPECT_EQ(summary.max(), (cpu_times{999, 1998, 4}));
  EXPECT_EQ(summary.cpu_max().count(), 1998);
}

// Threads of other stack sizes, 16 at a time, each adding once: the shards stay those
// of the threads alive at once, with the index of an ended thread handed on.
TEST(TimerStatsShapes, ThreadsThatComeAndGoLeaveNoShardsBehind) {
  if (!mappings_scripted) GTEST_SKIP() << "a sanitizer maps memory through mmap()";
  timer_stats stats("churn");
  stats.add({1, 1, 1});
  const long before = live_mappings.load();
  constexpr int rounds = 200;
  constexpr int at_once = 16;
  for (int round = 0; round < rounds; ++round) {
    std::vector<pthread_t> threads(at_once);
    for (int t = 0; t < at_once; ++t) {
      pthread_attr_t attributes;
      ASSERT_EQ(pthread_attr_init(&attributes), 0);
      const std::size_t stack =
          (64 + 16 * static_cast<std::size_t>((round + t) % 32)) * 1024;
      ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
      ASSERT_EQ(pthread_create(
                    &threads[t], &attributes,
                    [](void* s) -> void* {
                      static_cast<timer_stats*>(s)->add({1, 1, 1});
                      return nullptr;
                    },
                    &stats),
                0);
      pthread_attr_destroy(&attributes);
    }
    for (pthread_t thread : threads) ASSERT_EQ(pthread_join(thread, nullptr), 0);
  }
  EXPECT_EQ(stats.count(), std::uint64_t{rounds * at_once + 1});
  // A shard, its page of the table, and room for each of the 16 threads.
  EXPECT_LE(live_mappings.load() - before, 2 * (at_once + 1))
      << "shards grew with the threads that ever lived";
}

struct forked_adders {
  timer_stats stats{"forked"};
  std::atomic<bool> stop{false};
};

void* add_until_stopped(void* shared) {
  auto& adders = *static_cast<forked_adders*>(shared);
  while (!adders.stop.load(std::memory_order_relaxed)) adders.stats.add({1, 1, 0});
  return nullptr;
}

// In the child of a program whose threads add without pause, every member works. The
// threads are pthreads, whose memory is not the heap's, so that a leak checker finds
// nothing of theirs lost in the child.
TEST(TimerStatsShapes, EveryMemberWorksInAForkedChild) {
  forked_adders shared;
  timer_stats& stats = shared.stats;
  pthread_t adders[8];
  for (pthread_t& adder : adders)
    ASSERT_EQ(pthread_create(&adder, nullptr, add_until_stopped, &shared), 0);
  int failed_children = 0;
  int children = 0;
  for (; children < 20; ++children) {
    const pid_t pid = ::fork();
    if (pid == -1) break;
    if (pid == 0) {
      ::alarm(30);  // a hang shows as a child killed by SIGALRM
      const std::uint64_t seen = stats.snapshot().count();
      const std::uint64_t taken = stats.take().count();
      stats.add({5, 2, 3});
      const bool added = stats.count() == 1 && taken >= seen;
      stats.reset();
      ::_exit(added && stats.count() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_children;
  }
  shared.stop = true;
  for (pthread_t adder : adders) pthread_join(adder, nullptr);
  if (children == 0) GTEST_SKIP() << "fork() failed: the machine has no process to spare";
  EXPECT_EQ(failed_children, 0);
}

// A statistics in static storage, destroyed as the program exits while a detached
// thread still adds to it.
timer_stats& exiting_stats() {
  static timer_stats stats("at exit");
  return stats;
}

TEST(TimerStatsShapes, StaticStatisticsSurviveExitWithAddersRunning) {
  int crashed = 0;
  for (int run = 0; run < 20; ++run) {
    const pid_t pid = ::fork();
    if (pid == -1) {
      if (run == 0) GTEST_SKIP() << "fork() failed: the machine has no process to spare";
      break;
    }
    if (pid == 0) {
      timer_stats& stats = exiting_stats();
      std::atomic<bool> adding{false};
      std::thread([&stats, &adding] {
        for (;;) {
          stats.add({1, 1, 1});
          adding.store(true, std::memory_order_relaxed);
        }
      }).detach();
      while (!adding.load()) std::this_thread::yield();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
  }
  EXPECT_EQ(crashed, 0);
}

}  // namespace
