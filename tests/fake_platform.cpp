#include "fake_platform.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tarkel/chrono.hpp"

namespace tarkel_test {
namespace {

struct script {
  bool active = false;
  std::deque<scripted_sample> samples;
  long ticks_per_second = 0;
  std::string calls;
};

// A function-local static is built on first use, so a call that arrives before this file's globals
// are initialised still finds a valid, inactive script.
script& current_script() {
  static script state;
  return state;
}

// Kept outside the script, which each platform resets, so the count covers the whole process.
std::atomic<int> clock_tick_query_count{0};

// RTLD_NEXT starts the search after this executable; a plain lookup would find the definitions
// below and recurse.
template <typename Function>
Function real(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

scripted_sample sample_at(std::int64_t wall, clock_t user, clock_t system,
                          clock_t children_user, clock_t children_system) {
  return {wall, {user, system, children_user, children_system}, 0, 0};
}

scripted_sample failed_sample_at(std::int64_t wall) {
  return {wall, {}, static_cast<clock_t>(-1), EFAULT};
}

scripted_platform::scripted_platform(std::deque<scripted_sample> samples,
                                     long ticks_per_second) {
  script& state = current_script();
  EXPECT_FALSE(state.active) << "one scripted platform at a time";
  state = {true, std::move(samples), ticks_per_second, {}};
}

scripted_platform::~scripted_platform() {
  script& state = current_script();
  EXPECT_TRUE(state.samples.empty()) << state.samples.size() << " scripted samples left";
  // Turns the script off, so later calls reach the real functions, and empties the log that
  // calls() refers to.
  state = {};
}

const std::string& scripted_platform::calls() const { return current_script().calls; }

int clock_tick_queries() { return clock_tick_query_count.load(); }

}  // namespace tarkel_test

using tarkel_test::current_script;

tarkel::chrono::steady_clock::time_point tarkel::chrono::steady_clock::now() noexcept {
  auto& state = current_script();
  if (!state.active) {
    // The library's own clock, read here: a static build has no other copy to call.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return time_point(std::chrono::seconds(now.tv_sec) +
                      std::chrono::nanoseconds(now.tv_nsec));
  }
  state.calls += 'c';
  if (state.samples.empty()) {
    ADD_FAILURE() << "the clock was read with no scripted sample left";
    return time_point{};
  }
  return time_point(duration(state.samples.front().wall));
}

extern "C" clock_t times(tms* buffer) noexcept {
  auto& state = current_script();
  if (!state.active) {
    static const auto real_times = tarkel_test::real<clock_t (*)(tms*)>("times");
    return real_times(buffer);
  }
  state.calls += 't';
  if (state.samples.empty()) {
    ADD_FAILURE() << "times() was called with no scripted sample left";
    return static_cast<clock_t>(-1);
  }
  const tarkel_test::scripted_sample sample = state.samples.front();
  state.samples.pop_front();
  *buffer = sample.ticks;
  if (sample.error != 0) errno = sample.error;
  return sample.result;
}

// glibc's own name for the real sysconf.
extern "C" long __sysconf(int name) noexcept;

// Sanitizer runtimes call sysconf while they start, before they can take instrumented
// calls, so this function is left uninstrumented and other names go straight through.
extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) long sysconf(
    int name) noexcept {
  if (name != _SC_CLK_TCK) return __sysconf(name);
  ++tarkel_test::clock_tick_query_count;
  if (current_script().active) return current_script().ticks_per_second;
  return __sysconf(name);
}
