/*
 * Stands in for the clock, times(), getrusage(), clock_gettime() and sysconf(), answering from one
 * shared script while it is active and from the real system otherwise. Each clock read takes the
 * next sample off the queue and makes it current; the other calls answer from that current sample,
 * so a clock read has to come first. Every scripted call but sysconf() adds a letter to a log that
 * tests can compare. A read too many, a call before any clock read, or a sample left over fails
 * the running test.
 */
#include "fake_platform.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "tarkel/chrono.hpp"

namespace tarkel_test {
namespace {

struct script {
  bool active = false;
  std::deque<scripted_sample> samples;
  std::optional<scripted_sample> current;  // begun by the last clock read
  long ticks_per_second = 0;
  std::string calls;
};

// Built on first use, so a clock read from another file's initialiser, before main, already finds
// a constructed, inactive script.
script& current_script() {
  static script state;
  return state;
}

// Runs over the whole process and is not reset between scripts, so a test has to compare two
// readings.
std::atomic<int> clock_tick_query_count{0};

template <typename Function>
Function real(const char* symbol) {
  // RTLD_NEXT starts the search after the object holding this code; a plain lookup could find the
  // replacement itself and recurse without end.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// The sample that a call other than the clock's answers from, noted as `call`.
const scripted_sample* sample_for(char call) {
  // The letter is logged even when no sample is current, so the log also shows calls that came too
  // early. The returned pointer holds until the next clock read or the script's end.
  script& state = current_script();
  state.calls += call;
  if (!state.current) {
    ADD_FAILURE() << "'" << call << "' came before any clock read";
    return nullptr;
  }
  return &*state.current;
}

}  // namespace

scripted_usage usage(long user_microseconds, long system_microseconds) {
  const auto split = [](long microseconds) {
    // 2'500'000 microseconds become 2 s and 500'000 microseconds.
    return timeval{microseconds / 1'000'000, microseconds % 1'000'000};
  };
  return {split(user_microseconds), split(system_microseconds), false};
}

scripted_sample sample_at(std::int64_t wall, clock_t user, clock_t system,
                          clock_t children_user, clock_t children_system) {
  return {wall,
          {user, system, children_user, children_system},
          0,
          0,
          failed_usage,
          failed_usage,
          failed_usage,
          false};
}

scripted_sample failed_sample_at(std::int64_t wall) {
  return {wall,         {},           static_cast<clock_t>(-1),
          EFAULT,       failed_usage, failed_usage,
          failed_usage, false};
}

scripted_sample usage_at(std::int64_t wall, scripted_usage process,
                         scripted_usage children) {
  // Starting from a failed sample keeps times() failing while the three usages are replaced. The
  // thread's CPU clock still works and answers the sum of the process's user and system time.
  scripted_sample sample = failed_sample_at(wall);
  sample.self = sample.thread = process;
  sample.children = children;
  return sample;
}

scripted_sample failed_usage_at(std::int64_t wall) { return failed_sample_at(wall); }

scripted_platform::scripted_platform(std::deque<scripted_sample> samples,
                                     long ticks_per_second) {
  script& state = current_script();
  EXPECT_FALSE(state.active) << "one scripted platform at a time";
  state = {true, std::move(samples), std::nullopt, ticks_per_second, {}};
}

scripted_platform::~scripted_platform() {
  script& state = current_script();
  // Checked before the reset below, which drops the samples and hands later calls back to the real
  // system.
  EXPECT_TRUE(state.samples.empty()) << state.samples.size() << " scripted samples left";
  state = {};
}

const std::string& scripted_platform::calls() const { return current_script().calls; }

int clock_tick_queries() { return clock_tick_query_count.load(); }

}  // namespace tarkel_test

using tarkel_test::current_script;
using tarkel_test::sample_for;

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
    // Without this, later calls would quietly answer from the previous sample instead of failing
    // the test as well.
    state.current.reset();
    return time_point{};
  }
  // Copied out first, as pop_front() destroys the element.
  state.current = state.samples.front();
  state.samples.pop_front();
  return time_point(duration(state.current->wall));
}

extern "C" clock_t times(tms* buffer) noexcept {
  if (!current_script().active) {
    static const auto real_times = tarkel_test::real<clock_t (*)(tms*)>("times");
    return real_times(buffer);
  }
  const tarkel_test::scripted_sample* sample = sample_for('t');
  if (sample == nullptr) {
    errno = EFAULT;
    return static_cast<clock_t>(-1);
  }
  *buffer = sample->ticks;
  // Set after the ticks are filled in, so a scripted failure still writes the buffer; 0 leaves
  // errno as the caller had it.
  if (sample->error != 0) errno = sample->error;
  return sample->result;
}

extern "C" int getrusage(int who, rusage* usage) noexcept {
  static const auto real_getrusage =
      tarkel_test::real<int (*)(int, rusage*)>("getrusage");
  if (!current_script().active) return real_getrusage(who, usage);
  const char call = who == RUSAGE_SELF       ? 'S'
                    : who == RUSAGE_CHILDREN ? 'C'
                    : who == RUSAGE_THREAD   ? 'T'
                                             : '?';
  const tarkel_test::scripted_sample* sample = sample_for(call);
  // An unknown `who` is logged as '?' and then refused, so it shows up in the call log.
  if (sample == nullptr || call == '?') return -1;
  const tarkel_test::scripted_usage& answer = call == 'S'   ? sample->self
                                              : call == 'C' ? sample->children
                                                            : sample->thread;
  if (answer.fails) return -1;
  *usage = rusage{};
  usage->ru_utime = answer.user;
  usage->ru_stime = answer.system;
  return 0;
}

// glibc's own name for the real clock_gettime, which sanitizer runtimes and the
// standard library call as well.
extern "C" int __clock_gettime(clockid_t clock, timespec* time) noexcept;

extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) int
clock_gettime(clockid_t clock, timespec* time) noexcept {
  // The clock is compared first, so reads of other clocks never touch the script.
  if (clock != CLOCK_THREAD_CPUTIME_ID || !current_script().active) {
    return __clock_gettime(clock, time);
  }
  const tarkel_test::scripted_sample* sample = sample_for('P');
  if (sample == nullptr || sample->thread_clock_fails) return -1;
  const auto microseconds = [](const timeval& t) {
    return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec;
  };
  // 1.5 s of user and 0.75 s of system time give 2'250'000 microseconds, answered as 2 s and
  // 250'000'000 ns.
  const std::int64_t total =
      microseconds(sample->thread.user) + microseconds(sample->thread.system);
  time->tv_sec = total / 1'000'000;
  time->tv_nsec = total % 1'000'000 * 1'000;
  return 0;
}

// glibc's own name for the real sysconf.
extern "C" long __sysconf(int name) noexcept;

// Sanitizer runtimes call sysconf while they start, before they can take instrumented
// calls, so this function is left uninstrumented and other names go straight through.
extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) long sysconf(
    int name) noexcept {
  if (name != _SC_CLK_TCK) return __sysconf(name);
  // Counted before the script is consulted, so real and scripted queries both show.
  ++tarkel_test::clock_tick_query_count;
  if (current_script().active) return current_script().ticks_per_second;
  return __sysconf(name);
}
