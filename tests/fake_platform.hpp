// A scripted clock, times() and sysconf(_SC_CLK_TCK) for the test executable.
//
// The executable defines tarkel::chrono::steady_clock::now(), times() and sysconf()
// itself. The dynamic linker resolves the library's calls to these definitions before
// the real ones, so the shipped library runs unmodified against a script. Without an
// active script every call goes to the real definition.
#ifndef TARKEL_TESTS_FAKE_PLATFORM_HPP
#define TARKEL_TESTS_FAKE_PLATFORM_HPP

#include <sys/times.h>

#include <cstdint>
#include <deque>
#include <string>

namespace tarkel_test {

// What one sample sees: the clock's count, then what times() fills in, returns and
// sets errno to (0: leaves it alone).
struct scripted_sample {
  std::int64_t wall;
  tms ticks;
  clock_t result;
  int error;
};

// At the default rate of 10^9 ticks per second a tick is a nanosecond, so scripted
// tick counts read directly as nanoseconds.
inline constexpr long nanosecond_ticks = 1'000'000'000;

// A reading: times() fills in the tick counts and returns 0.
scripted_sample sample_at(std::int64_t wall, clock_t user, clock_t system,
                          clock_t children_user = 0, clock_t children_system = 0);
// A failure: times() returns (clock_t)-1 and sets errno to EFAULT.
scripted_sample failed_sample_at(std::int64_t wall);

// While alive, the clock and times() answer from `samples` in order, and
// sysconf(_SC_CLK_TCK) answers `ticks_per_second`. One at a time. Its destruction
// fails the running test if a scripted sample was not taken.
class scripted_platform {
 public:
  explicit scripted_platform(std::deque<scripted_sample> samples,
                             long ticks_per_second = nanosecond_ticks);
  ~scripted_platform();
  scripted_platform(const scripted_platform&) = delete;
  scripted_platform& operator=(const scripted_platform&) = delete;

  // The calls made since construction, in order: 'c' reads the clock, 't' is times().
  const std::string& calls() const;
};

// The number of sysconf(_SC_CLK_TCK) calls the process has made, scripted or not.
int clock_tick_queries();

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_FAKE_PLATFORM_HPP
