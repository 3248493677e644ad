// Sampling the calling thread's processor time, and thread_cpu_timer.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

std::atomic<std::uint64_t> threads_numbered{0};
thread_local std::uint64_t this_thread_number = 0;  // 0 until the thread's first sample

// A forked child's thread is a new thread, though it holds a copy of its parent's number.
void renumber_forked_thread() { this_thread_number = 0; }

// The calling thread's number, never given to another thread of the process, not even
// after this one ends, as a pthread_t or a kernel thread id would be. The first number
// given out in a process registers the fork handler, once.
std::uint64_t this_thread() {
  if (this_thread_number == 0) {
    static const int renumbers_after_fork =
        ::pthread_atfork(nullptr, nullptr, renumber_forked_thread);
    static_cast<void>(renumbers_after_fork);
    this_thread_number = threads_numbered.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  return this_thread_number;
}

// Reads the clock, then, on the thread that owns the interval, that thread's processor
// time. Elsewhere, or after a failed call, `user` and `system` are unavailable.
void sample_thread_times(std::uint64_t owner, cpu_times& current) {
  current.wall = steady_clock_reading();
  current.user = current.system = unavailable;
  if (this_thread() != owner) return;
  // Linux's getrusage(RUSAGE_THREAD) counts a running thread's time only up to the
  // scheduler's last tick, as much as 10 ms ago; reading the thread's CPU clock first
  // brings that count up to date.
  timespec total;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &total) != 0) return;
#ifdef RUSAGE_THREAD
  rusage usage;
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return;
  current.user = nanoseconds_of(usage.ru_utime);
  current.system = nanoseconds_of(usage.ru_stime);
#else
  current.user =
      wrapping_sum(wrapping_product(total.tv_sec, nanoseconds_per_second), total.tv_nsec);
  current.system = 0;
#endif
}

auto sampler_for(std::uint64_t owner) {
  return [owner](cpu_times& current) { sample_thread_times(owner, current); };
}

}  // namespace

void thread_cpu_timer::start() {
  owner = this_thread();
  start_interval(recorded, stopped, sampler_for(owner));
}

void thread_cpu_timer::stop() {
  stop_interval(recorded, stopped, sampler_for(owner), difference_or_unavailable);
}

void thread_cpu_timer::resume() {
  resume_interval(recorded, stopped, sampler_for(owner), difference_or_unavailable);
}

cpu_times thread_cpu_timer::elapsed() const {
  return elapsed_interval(recorded, stopped, sampler_for(owner),
                          difference_or_unavailable);
}

}  // namespace tarkel::timer
