// Times real work with each part of tarkel-timer and prints the reports, then the
// table of its regions.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::auto_thread_cpu_timer;
using tarkel::timer::cpu_timer;
using tarkel::timer::precise_cpu_timer;

// CPU-bound work: the total number of Collatz steps for every start below `limit`.
std::uint64_t collatz_steps(std::uint64_t limit) {
  std::uint64_t steps = 0;
  for (std::uint64_t start = 1; start < limit; ++start) {
    for (std::uint64_t n = start; n != 1; ++steps) n = n % 2 ? 3 * n + 1 : n / 2;
  }
  return steps;
}

// The same work, kept although its result is not used. The limit passes through a
// volatile, so that the work stays between a timer's samples: the compiler could
// otherwise compute a function without side effects ahead of them.
volatile std::uint64_t work_result;
void busy_work(std::uint64_t limit) {
  volatile std::uint64_t read_now = limit;
  work_result = collatz_steps(read_now);
}

void scoped_block() {
  TARKEL_REGION("scoped_block");
  std::cout << "auto_cpu_timer over a block of CPU-bound work:\n";
  auto_cpu_timer timer;
  std::cout << "  (" << collatz_steps(1'500'000) << " Collatz steps)\n";
}

void stopped_and_resumed() {
  TARKEL_REGION("stopped_and_resumed");
  cpu_timer timer;
  busy_work(700'000);
  timer.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // left out
  timer.resume();
  busy_work(700'000);
  timer.stop();
  std::cout << "cpu_timer over two stretches, a 0.3 s sleep between them left out:\n"
            << tarkel::timer::format(timer.elapsed(), 3);
}

void custom_format() {
  TARKEL_REGION("custom_format");
  cpu_timer timer;
  busy_work(1'000'000);
  std::cout << "format with a format of its own:\n"
            << tarkel::timer::format(timer.elapsed(), 2,
                                     "  %t s of processor time in %w s, %p% busy\n");
}

void report_to_stderr() {
  TARKEL_REGION("report_to_stderr");
  std::cout << "auto_cpu_timer reporting to std::cerr:" << std::endl;
  auto_cpu_timer timer(std::cerr, 3);
  busy_work(500'000);
}

// A child's processor time counts once the child has ended and been waited for.
void forked_child() {
  TARKEL_REGION("forked_child");
  cpu_timer timer;
  const pid_t child = ::fork();
  if (child == -1) {
    std::perror("fork");
    return;
  }
  if (child == 0) {
    busy_work(1'500'000);
    ::_exit(0);
  }
  siginfo_t ended{};
  ::waitid(P_PID, child, &ended, WEXITED | WNOWAIT);
  std::cout << "a busy child, ended but not yet waited for:\n"
            << tarkel::timer::format(timer.elapsed(), 3);
  ::waitpid(child, nullptr, 0);
  std::cout << "the same child after waitpid:\n"
            << tarkel::timer::format(timer.elapsed(), 3);
}

// A stretch shorter than a clock tick: the tick timer reads 0 or a whole tick.
void three_milliseconds_side_by_side() {
  TARKEL_REGION("three_milliseconds_side_by_side");
  cpu_timer ticks;
  precise_cpu_timer precise;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
  while (std::chrono::steady_clock::now() < until) busy_work(1'000);
  precise.stop();
  ticks.stop();
  std::cout << "3 ms of work, timed by cpu_timer and by precise_cpu_timer:\n"
            << tarkel::timer::format(ticks.elapsed(), 6,
                                     "  cpu_timer:         %ws wall, %ts CPU (%p%)\n")
            << tarkel::timer::format(precise.elapsed(), 6,
                                     "  precise_cpu_timer: %ws wall, %ts CPU (%p%)\n");
}

// Four threads work; the first times its own share, the process times all of it.
void one_thread_of_four() {
  TARKEL_REGION("one_thread_of_four");
  std::cout
      << "auto_thread_cpu_timer in the first of 4 busy threads, then the process:\n";
  precise_cpu_timer process;
  std::array<std::uint64_t, 4> steps{};
  std::vector<std::thread> threads;
  const auto parent = tarkel::timer::current_region_context();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    threads.emplace_back([&steps, i, parent] {
      // The thread's regions count under this function's.
      tarkel::timer::region_context_scope under{parent};
      TARKEL_REGION("collatz_steps");
      if (i > 0) {
        steps[i] = collatz_steps(700'000);
        return;
      }
      auto_thread_cpu_timer own(3, "  thread 0: %ts CPU in %ws (%p%)\n");
      steps[i] = collatz_steps(700'000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  process.stop();
  std::cout << tarkel::timer::format(process.elapsed(), 3,
                                     "  the process: %ts CPU in %ws (%p%)\n");
}

// Intervals are values: they add up, print with <<, and give std::chrono durations.
void intervals_added_up() {
  TARKEL_REGION("intervals_added_up");
  std::cout << "three precise_cpu_timer intervals added up, inserted with <<:\n";
  tarkel::timer::cpu_times total{};
  for (int run = 0; run < 3; ++run) {
    precise_cpu_timer timer;
    busy_work(300'000);
    total += timer.elapsed();
  }
  const std::chrono::duration<double, std::milli> processor_time = total.cpu_time();
  std::cout << " " << total << '\n'
            << "  as a std::chrono duration: " << processor_time.count() << " ms CPU\n"
            << tarkel::timer::format(total, "  format with the default places: %w s\n");
}

// The interval goes to a callable, here a stand-in for a logger.
void scoped_timer_to_a_callable() {
  TARKEL_REGION("scoped_timer_to_a_callable");
  std::cout << "scoped_timer handing its interval to a callable:\n";
  tarkel::timer::scoped_timer timer{[](const tarkel::timer::cpu_times& spent) {
    const std::chrono::duration<double, std::milli> wall = spent.wall_time();
    std::cout << "  the callable: " << wall.count() << " ms wall\n";
  }};
  busy_work(500'000);
}

void stream_and_format() {
  TARKEL_REGION("stream_and_format");
  std::cout << "auto_precise_cpu_timer to std::cerr with a format and the default places:"
            << std::endl;
  tarkel::timer::auto_precise_cpu_timer timer(std::cerr, "  %ws wall, %ts CPU\n");
  busy_work(500'000);
}

// Many calls of one function, summed up in one line.
void statistics_of_many_calls() {
  TARKEL_REGION("statistics_of_many_calls");
  std::cout << "timer_stats over 1,000 calls of one function:\n";
  tarkel::timer::timer_stats calls{"busy_work"};
  for (int call = 0; call < 1'000; ++call) {
    auto timing = calls.measure();
    busy_work(200 + call % 10 * 100);
  }
  std::cout << "  " << calls << '\n';
}

// Every part in turn.
void run_all() {
  scoped_block();
  stopped_and_resumed();
  custom_format();
  report_to_stderr();
  forked_child();
  three_milliseconds_side_by_side();
  one_thread_of_four();
  intervals_added_up();
  scoped_timer_to_a_callable();
  stream_and_format();
  statistics_of_many_calls();
}

// The regions of everything above, as a tree: the 4 threads' under their function.
void region_table() {
  std::cout << "the demo's regions, from <tarkel/regions.hpp>:\n"
            << tarkel::timer::collect_regions();
}

}  // namespace

int main() {
  {
    TARKEL_REGION("demo");
    run_all();
  }
  region_table();
}
