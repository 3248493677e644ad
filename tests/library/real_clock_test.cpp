// The library against the real clock, times(), getrusage() and sysconf().
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "burn_cpu.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;
using tarkel::timer::precise_cpu_timer;
using tarkel::timer::thread_cpu_timer;
using namespace std::chrono_literals;

nanosecond_count nanoseconds_per_tick() { return 1'000'000'000 / ::sysconf(_SC_CLK_TCK); }

nanosecond_count processor_time(const cpu_times& times) {
  return times.user + times.system;
}

TEST(RealClock, BusyLoopUsesNoMoreProcessorTimeThanWallTime) {
  cpu_timer timer;
  tarkel_test::burn_cpu(std::chrono::milliseconds(200));
  timer.stop();
  const cpu_times spent = timer.elapsed();
  EXPECT_GE(spent.wall, 200'000'000);
  EXPECT_GT(spent.user + spent.system, 0);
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

  // How the child's time splits between user and system is the kernel's to say, and
  // under a sanitizer much of it is system time: the sum is what the child used.
  EXPECT_LT(processor_time(before_reaping), 100'000'000);
  EXPECT_GE(processor_time(after_reaping) - processor_time(before_reaping), 250'000'000);
}

nanosecond_count cpu_clock(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return nanosecond_count{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Resolution, not speed: the kernel's own clock is read around the same stretch, so a
// loaded machine lengthens both alike.
constexpr nanosecond_count a_millisecond = 1'000'000;

// Runs a timer's code once before the measured run, whose first calls would bind
// symbols and, under valgrind, translate code, all inside the kernel clock's bracket.
template <typename Timer>
void warm_up() {
  Timer timer;
  timer.stop();
  cpu_clock(CLOCK_THREAD_CPUTIME_ID);
}

TEST(RealClock, PreciseTimerAgreesWithTheProcessCpuClock) {
  warm_up<precise_cpu_timer>();
  const nanosecond_count before = cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
  precise_cpu_timer timer;
  tarkel_test::burn_cpu(3ms);
  timer.stop();
  const nanosecond_count after = cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
  EXPECT_NEAR(processor_time(timer.elapsed()), after - before, a_millisecond);
}

// Each thread's stretch ends in plain arithmetic, as a thread's usage can lag its CPU
// clock by up to a scheduler tick until something brings the count up to date.
TEST(RealClock, EachOfFourBusyThreadsTimesItsOwnShare) {
  constexpr int thread_count = 4;
  std::vector<nanosecond_count> timed(thread_count);
  std::vector<nanosecond_count> own_clock(thread_count);
  const nanosecond_count process_before = cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
  precise_cpu_timer process;
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      warm_up<thread_cpu_timer>();
      const nanosecond_count before = cpu_clock(CLOCK_THREAD_CPUTIME_ID);
      thread_cpu_timer timer;
      tarkel_test::burn_cpu(20ms);
      tarkel_test::spin(3'000'000);
      timer.stop();
      own_clock[i] = cpu_clock(CLOCK_THREAD_CPUTIME_ID) - before;
      timed[i] = processor_time(timer.elapsed());
    });
  }
  nanosecond_count sum = 0;
  for (int i = 0; i < thread_count; ++i) {
    threads[i].join();
    EXPECT_NEAR(timed[i], own_clock[i], a_millisecond) << "thread " << i;
    sum += timed[i];
  }
  process.stop();
  const nanosecond_count process_clock =
      cpu_clock(CLOCK_PROCESS_CPUTIME_ID) - process_before;
  const nanosecond_count whole = processor_time(process.elapsed());
  EXPECT_GE(whole, sum - a_millisecond);
  EXPECT_LE(whole, process_clock + a_millisecond);
}

// The way a child process is made: each runs `body` in the child, which exits with its
// result, and returns the child's process id.
struct child_maker {
  const char* name;
  friend void PrintTo(const child_maker& c, std::ostream* os) { *os << c.name; }
  pid_t (*make)(int (*body)());
};

pid_t with_fork(int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return child;
}

// No fork handlers run in the child.
pid_t with_fork_without_handlers(int (*body)()) {
  const pid_t child = ::_Fork();
  if (child == 0) ::_exit(body());
  return child;
}

// The child can open no file, /proc's included.
pid_t with_fork_opening_no_file(int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit no_descriptors{0, 0};
    ::_exit(::setrlimit(RLIMIT_NOFILE, &no_descriptors) == 0 ? body() : 3);
  }
  return child;
}

pid_t with_clone(int (*body)()) {
  alignas(16) static char stack[256 * 1024];
  return ::clone([](void* run) { return reinterpret_cast<int (*)()>(run)(); },
                 stack + sizeof stack, SIGCHLD, reinterpret_cast<void*>(body));
}

// The exit status of a child made by fork() that runs `body`, or 4.
int status_of_a_forked_child(int (*body)()) {
  const pid_t child = with_fork(body);
  int status = 0;
  if (child == -1 || ::waitpid(child, &status, 0) != child) return 4;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// The child's grandchild runs `body`.
pid_t with_fork_of_a_fork(int (*body)()) {
  static int (*grandchilds_body)();
  grandchilds_body = body;
  return with_fork([] { return status_of_a_forked_child(grandchilds_body); });
}

// A thread of the child's own takes its first sample before the forking thread's.
pid_t with_fork_then_a_new_thread_sampling_first(int (*body)()) {
  static int (*forking_threads_body)();
  forking_threads_body = body;
  return with_fork([] {
    std::thread([] { thread_cpu_timer first; }).join();
    return forking_threads_body();
  });
}

const thread_cpu_timer* parents_timer = nullptr;

// The parent's timer holds no processor time here; a timer of the child's own does.
int time_in_child() {
  const cpu_times parents = parents_timer->elapsed();
  thread_cpu_timer own;
  tarkel_test::spin(100'000);
  own.stop();
  const cpu_times childs = own.elapsed();
  if (parents.user != -1 || parents.system != -1) return 1;
  return childs.user >= 0 && childs.system >= 0 ? 0 : 2;
}

class ChildProcess : public testing::TestWithParam<child_maker> {};

// The child's one thread is not the thread that started the timer in the parent, however
// the child was made.
TEST_P(ChildProcess, ThreadTimerOfTheParentHoldsNoProcessorTime) {
  const thread_cpu_timer timer;
  tarkel_test::burn_cpu(5ms);
  parents_timer = &timer;
  const pid_t child = GetParam().make(time_in_child);
  ASSERT_NE(child, -1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the parent's timer read time; 2: the child's did not";
  EXPECT_GE(timer.elapsed().user, 0);
}

const child_maker child_makers[] = {
    {"Fork", with_fork},
    {"ForkWithoutHandlers", with_fork_without_handlers},
    {"ForkOpeningNoFile", with_fork_opening_no_file},
    {"Clone", with_clone},
    {"ForkOfAFork", with_fork_of_a_fork},
    {"ForkThenANewThreadSamplesFirst", with_fork_then_a_new_thread_sampling_first}};

INSTANTIATE_TEST_SUITE_P(RealClock, ChildProcess, testing::ValuesIn(child_makers),
                         [](const auto& info) { return info.param.name; });

}  // namespace
