// The library against the real clock, times() and sysconf().
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "burn_cpu.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;

// At a rate of 100 ticks a second, one tick comes to 10'000'000 ns.
nanosecond_count nanoseconds_per_tick() { return 1'000'000'000 / ::sysconf(_SC_CLK_TCK); }

TEST(RealClock, BusyLoopUsesNoMoreProcessorTimeThanWallTime) {
  cpu_timer timer;
  tarkel_test::burn_cpu(std::chrono::milliseconds(200));
  timer.stop();
  const cpu_times spent = timer.elapsed();
  EXPECT_GE(spent.wall, 200'000'000);
  EXPECT_GT(spent.user + spent.system, 0);
  // Tick counts move in whole steps, so the user time may come out up to one tick longer than the
  // wall time.
  EXPECT_LE(spent.user, spent.wall + nanoseconds_per_tick());
}

TEST(RealClock, ChildTimeCountsOnlyOnceWaitedFor) {
  cpu_timer timer;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    tarkel_test::burn_cpu(std::chrono::milliseconds(300));
    ::_exit(0);
  }
  // Wait for the child to end, but leave it unreaped.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  const cpu_times before_reaping = timer.elapsed();
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const cpu_times after_reaping = timer.elapsed();

  // The parent sleeps in waitid() while the child burns 300 ms, so child time counted too early
  // would break this limit.
  EXPECT_LT(before_reaping.user, 100'000'000);
  // The 50 ms below the child's 300 allow for tick rounding and time booked as system time.
  EXPECT_GE(after_reaping.user - before_reaping.user, 250'000'000);
}

}  // namespace
