// A scripted clock, times(), getrusage(), the thread's CPU clock and
// sysconf(_SC_CLK_TCK) for the test executable.
//
// The executable defines tarkel::chrono::steady_clock::now(), times(), getrusage(),
// clock_gettime() and sysconf() itself. The dynamic linker resolves the library's calls
// to these definitions before the real ones, so the shipped library runs unmodified
// against a script. Without an active script every call goes to the real definition.
#ifndef TARKEL_TESTS_FAKE_PLATFORM_HPP
#define TARKEL_TESTS_FAKE_PLATFORM_HPP

#include <sys/time.h>
#include <sys/times.h>

#include <cstdint>
#include <deque>
#include <string>

namespace tarkel_test {

// What one getrusage() call answers: the user and system time, or a failure.
struct scripted_usage {
  timeval user;
  timeval system;
  bool fails;
};

// `user` and `system` microseconds, in whole seconds and the microseconds left over.
scripted_usage usage(long user_microseconds, long system_microseconds);
inline constexpr scripted_usage failed_usage{{}, {}, true};

// What one sample sees. Reading the clock begins the next sample; the other calls of
// that sample answer from it: times() fills in `ticks`, returns `result` and sets errno
// to `error` (0: leaves it alone).
struct scripted_sample {
  std::int64_t wall;
  tms ticks;
  clock_t result;
  int error;
  scripted_usage self;      // getrusage(RUSAGE_SELF)
  scripted_usage children;  // getrusage(RUSAGE_CHILDREN)
  scripted_usage thread;    // getrusage(RUSAGE_THREAD)
  bool thread_clock_fails;  // clock_gettime(CLOCK_THREAD_CPUTIME_ID), which answers
                            // the total of `thread` otherwise
};

// At the default rate of 10^9 ticks per second a tick is a nanosecond, so scripted
// tick counts read directly as nanoseconds.
inline constexpr long nanosecond_ticks = 1'000'000'000;

// A reading: times() fills in the tick counts and returns 0; getrusage() fails.
scripted_sample sample_at(std::int64_t wall, clock_t user, clock_t system,
                          clock_t children_user = 0, clock_t children_system = 0);
// A failure: times() returns (clock_t)-1 and sets errno to EFAULT.
scripted_sample failed_sample_at(std::int64_t wall);

// RUSAGE_SELF and RUSAGE_THREAD answer `process`, so that the precise and the thread
// timer read the same interval from one script; RUSAGE_CHILDREN answers `children`.
// times() fails, as failed_sample_at's does: these samples are not for the tick timer.
scripted_sample usage_at(std::int64_t wall, scripted_usage process,
                         scripted_usage children = usage(0, 0));
// Every getrusage() call fails.
scripted_sample failed_usage_at(std::int64_t wall);

// While alive, the clock, times(), getrusage() and the thread's CPU clock answer from
// `samples` in order, and sysconf(_SC_CLK_TCK) answers `ticks_per_second`. One at a
// time. Its destruction fails the running test if a scripted sample was not taken.
class scripted_platform {
 public:
  explicit scripted_platform(std::deque<scripted_sample> samples,
                             long ticks_per_second = nanosecond_ticks);
  ~scripted_platform();
  scripted_platform(const scripted_platform&) = delete;
  scripted_platform& operator=(const scripted_platform&) = delete;

  // The calls made since construction, in order: 'c' reads the clock, 't' is times(),
  // 'S', 'C' and 'T' are getrusage() of RUSAGE_SELF, RUSAGE_CHILDREN and RUSAGE_THREAD,
  // and 'P' reads the thread's CPU clock.
  const std::string& calls() const;
};

// The number of sysconf(_SC_CLK_TCK) calls the process has made, scripted or not.
int clock_tick_queries();

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_FAKE_PLATFORM_HPP
