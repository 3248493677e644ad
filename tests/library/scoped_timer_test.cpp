/*
 * Checks what a scoped timer reports when its scope ends, and how often it reports. Most tests
 * script the platform's samples first, let a timer live in an inner scope, and compare the
 * interval its callable received, and in some the platform's call log, after that scope has
 * closed. The scripted platform has to exist before the timer, because construction already takes
 * a sample. The last two tests run real threads instead, and look at a cancellation or a thread
 * exit that meets the callable inside the destructor.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cpu_times_io.hpp"
#include "fake_platform.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::scoped_timer;
using tarkel_test::scripted_platform;
using tarkel_test::scripted_sample;
using tarkel_test::usage;
using tarkel_test::usage_at;

using callback = std::function<void(const cpu_times&)>;

// The destructor makes the call, so a copy would report one interval a second time.
static_assert(!std::is_copy_constructible_v<scoped_timer<callback>>);
static_assert(!std::is_copy_assignable_v<scoped_timer<callback>>);

// The usage figures are in microseconds, while the time before them and the resulting intervals
// are in nanoseconds.
const scripted_sample U1 = usage_at(1'000'000'000, usage(200'000, 50'000));
const scripted_sample U2 = usage_at(1'500'000'000, usage(450'000, 60'000));
const scripted_sample U3 = usage_at(2'000'000'000, usage(460'000, 70'000));
const scripted_sample U4 = usage_at(2'300'000'000, usage(560'000, 90'000));
// From U1 to U2, user time grows by 450'000 - 200'000 = 250'000 µs, which is 250'000'000 ns, and
// system time by 10'000 µs, which is 10'000'000 ns.
const cpu_times U1_to_U2{500'000'000, 250'000'000, 10'000'000};

struct lifetime_case {
  const char* name;
  friend void PrintTo(const lifetime_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;  // the first is the construction's
  // Runs between construction and destruction. A plain function pointer suffices because the
  // lambdas in the table capture nothing.
  void (*use)(scoped_timer<callback>&);
  // Holds one interval for a timer still running at the end of its scope, and is empty for one
  // left stopped.
  std::vector<cpu_times> expected_calls;
};

class ScopedTimer : public testing::TestWithParam<lifetime_case> {};

TEST_P(ScopedTimer, CallsOnceWithTheIntervalUnlessStopped) {
  const lifetime_case& c = GetParam();
  const scripted_platform platform(c.samples);
  std::vector<cpu_times> calls;
  {
    // The callable writes to `calls`, which is declared outside this block so that it outlives the
    // timer.
    scoped_timer<callback> timer([&](const cpu_times& spent) { calls.push_back(spent); });
    c.use(timer);
  }
  EXPECT_EQ(calls, c.expected_calls);
}

const lifetime_case lifetime_cases[] = {
    {"LeavingScope", {U1, U2}, [](scoped_timer<callback>&) {}, {U1_to_U2}},
    {"StoppedFirst",
     {U1, U2},
     [](scoped_timer<callback>& t) {
       t.stop();
       EXPECT_TRUE(t.is_stopped());
       // Construction and stop() have used both scripted samples, so this reading has to come from
       // the interval kept at the stop.
       EXPECT_EQ(t.elapsed(), U1_to_U2);
     },
     {}},
    {"ElapsedWhileRunning",
     {U1, U2, U3},
     [](scoped_timer<callback>& t) { EXPECT_EQ(t.elapsed(), U1_to_U2); },
     {{1'000'000'000, 260'000'000, 20'000'000}}},
    {"StoppedAndResumed",
     {U1, U2, U3, U4},
     [](scoped_timer<callback>& t) {
       t.stop();
       // The gap from U2 to U3 is not counted: 500'000'000 up to the stop plus 300'000'000 from U3
       // to U4 gives the expected 800'000'000.
       t.resume();
     },
     {{800'000'000, 350'000'000, 30'000'000}}},
    {"StartedAfresh",
     {U1, U3, U4},
     [](scoped_timer<callback>& t) { t.start(); },
     {{300'000'000, 100'000'000, 20'000'000}}},
    {"UnavailableEnd",
     {U1, tarkel_test::failed_usage_at(1'500'000'000)},
     [](scoped_timer<callback>&) {},
     {{500'000'000, -1, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Uses, ScopedTimer, testing::ValuesIn(lifetime_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ScopedTimerDeduction, TakesTheLambdaAndThePreciseTimer) {
  const scripted_platform platform({U1, U2});
  cpu_times spent{};
  {
    scoped_timer timer{[&](const cpu_times& interval) { spent = interval; }};
  }
  EXPECT_EQ(spent, U1_to_U2);
  // Each sample adds "cSC" to the log, so the string also proves that nothing was sampled beyond
  // the start and the end.
  EXPECT_EQ(platform.calls(), "cSCcSC");
}

// Each timer takes its own samples, two of them, whatever the callable.
template <typename Timer>
std::string calls_of_a_lifetime(std::deque<scripted_sample> samples, cpu_times& spent) {
  const scripted_platform platform(std::move(samples));
  const auto keep = [&](const cpu_times& interval) { spent = interval; };
  { scoped_timer<decltype(keep), Timer> timer(keep); }
  // Read after the timer's block has closed, so that the log includes the destructor's sample.
  return platform.calls();
}

TEST(ScopedTimerTimers, MeasureWithTheTimerNamed) {
  cpu_times spent{};
  EXPECT_EQ(calls_of_a_lifetime<tarkel::timer::thread_cpu_timer>({U1, U2}, spent),
            "cPTcPT");
  EXPECT_EQ(spent, U1_to_U2);
  EXPECT_EQ(calls_of_a_lifetime<tarkel::timer::cpu_timer>(
                {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(700, 300, 100)},
                spent),
            "ctct");
  EXPECT_EQ(spent, cpu_times({700, 300, 100}));
}

// The same with the timer given after the callable, deduced, and no other samples.
template <typename Timer>
std::string calls_of_a_deduced_lifetime(std::deque<scripted_sample> samples,
                                        cpu_times& spent) {
  const scripted_platform platform(std::move(samples));
  const auto keep = [&](const cpu_times& interval) { spent = interval; };
  {
    scoped_timer timer{keep, Timer{}};
    // `keep` is const, but deduction takes the callable by its unqualified type, hence the
    // remove_const_t.
    static_assert(
        std::is_same_v<decltype(timer),
                       scoped_timer<std::remove_const_t<decltype(keep)>, Timer>>);
  }
  return platform.calls();
}

struct deduced_case {
  const char* name;
  friend void PrintTo(const deduced_case& c, std::ostream* os) { *os << c.name; }
  // Points to an instantiation of calls_of_a_deduced_lifetime, which lets timers of different
  // types share one table.
  std::string (*lifetime)(std::deque<scripted_sample>, cpu_times&);
  std::deque<scripted_sample> samples;
  std::string expected_calls;
  cpu_times expected_interval;
};

class ScopedTimerDeducedTimer : public testing::TestWithParam<deduced_case> {};

TEST_P(ScopedTimerDeducedTimer, MeasuresWithTheTimerGiven) {
  const deduced_case& c = GetParam();
  cpu_times spent{};
  // The call fills `spent`, so the interval is checked in a statement of its own afterwards. The
  // samples are copied, as the parameter is const.
  EXPECT_EQ(c.lifetime(c.samples, spent), c.expected_calls);
  EXPECT_EQ(spent, c.expected_interval);
}

const deduced_case deduced_cases[] = {
    {"Thread",
     calls_of_a_deduced_lifetime<tarkel::timer::thread_cpu_timer>,
     {U1, U2},
     "cPTcPT",
     U1_to_U2},
    {"Precise",
     calls_of_a_deduced_lifetime<tarkel::timer::precise_cpu_timer>,
     {U1, U2},
     "cSCcSC",
     U1_to_U2},
    {"Ticks",
     calls_of_a_deduced_lifetime<tarkel::timer::cpu_timer>,
     {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(700, 300, 100)},
     "ctct",
     {700, 300, 100}},
};

INSTANTIATE_TEST_SUITE_P(Timers, ScopedTimerDeducedTimer,
                         testing::ValuesIn(deduced_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ScopedTimerThrowingCallable, DiscardsTheExceptionAfterOneCall) {
  const scripted_platform platform({U1, U2});
  int calls = 0;
  {
    // An exception that left the destructor would end the process through std::terminate, so
    // reaching the check below already shows that it was discarded.
    scoped_timer<callback> timer([&](const cpu_times&) {
      ++calls;
      throw std::runtime_error("logger down");
    });
  }
  EXPECT_EQ(calls, 1);
}

std::atomic<bool> call_finished{false};

// The call's frame returns normally; the cancelled frame holds no instrumented locals,
// as AddressSanitizer does not unpoison the frames a cancellation unwinds.
__attribute__((noinline)) void time_a_cancelled_scope() {
  scoped_timer<callback> timer([](const cpu_times&) {
    ::pthread_testcancel();  // would act here, inside the destructor, but waits
    call_finished = true;
  });
  ::pthread_cancel(::pthread_self());
}

__attribute__((no_sanitize("address"))) void* cancelled_after_the_call(void*) {
  time_a_cancelled_scope();
  // Only the pending cancellation ends this loop. Were it lost, the join in the test would hang
  // rather than fail.
  for (;;) ::pthread_testcancel();
}

// A cancellation pending while the callable runs acts after it, never in the destructor,
// where an unwind would abort the process.
TEST(ScopedTimerCancellation, ActsAfterTheCall) {
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, cancelled_after_the_call, nullptr), 0);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // Set after the callable's own cancellation point, so true means the callable ran to its end
  // before the thread was cancelled.
  EXPECT_TRUE(call_finished);
}

// Its address also serves as the thread's exit value, which needs storage that outlives the
// thread.
std::atomic<int> calls_before_exit{0};

void* exits_in_the_call(void*) {
  scoped_timer<callback> timer([](const cpu_times&) {
    ++calls_before_exit;
    ::pthread_exit(&calls_before_exit);
  });
  // Leaving the scope here runs the callable, whose pthread_exit replaces this null result with
  // the counter's address.
  return nullptr;
}

// The thread's unwind passes through the destructor, which would otherwise abort the
// process, and the thread ends with the callable's exit value.
TEST(ScopedTimerThreadExit, EndsTheThreadFromTheCall) {
#if defined(_LIBCPP_VERSION)
  GTEST_SKIP() << "libc++ on Debian 12: a thread's unwind that runs a C++ destructor or "
                  "handler crashes in LLVM's libunwind";
#endif
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, exits_in_the_call, nullptr), 0);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(thread, &result), 0);
  EXPECT_EQ(result, &calls_before_exit);
  // A second call during the unwind would have raised this to 2.
  EXPECT_EQ(calls_before_exit, 1);
}

}  // namespace
