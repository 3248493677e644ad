// precise_cpu_timer, thread_cpu_timer and thread_cpu_total_timer against a scripted
// getrusage() and thread CPU clock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "cpu_times_io.hpp"
#include "fake_platform.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::precise_cpu_timer;
using tarkel::timer::thread_cpu_timer;
using tarkel_test::failed_usage;
using tarkel_test::failed_usage_at;
using tarkel_test::scripted_platform;
using tarkel_test::scripted_sample;
using tarkel_test::usage;
using tarkel_test::usage_at;

// The samples of the tick timer's tests, in microseconds of processor time.
const scripted_sample U1 = usage_at(1000, usage(200, 50));
// The gaps between samples give the expected figures: U1 to U2 is 500 of wall time, 250 us user
// and 10 us system, so 500, 250'000 and 10'000 in nanoseconds. Changing one sample changes the
// expectations of every case that uses it.
const scripted_sample U2 = usage_at(1500, usage(450, 60));
const scripted_sample U3 = usage_at(2000, usage(460, 70));
const scripted_sample U4 = usage_at(2300, usage(560, 90));
// Follows U3 in place of U4: only 100 of wall time, 10 us user and 5 us system later, so a resumed
// period read here cannot be mistaken for one that ends at U4.
const scripted_sample U5 = usage_at(2100, usage(470, 75));
// Started from here, a timer's elapsed time equals its closing sample, so the expected values can
// be read straight off that sample.
const scripted_sample zero = usage_at(0, usage(0, 0));

// Constructs a timer, runs `operations` on it, one letter each ('b' start() afresh,
// 's' stop(), 'r' resume()), and returns elapsed().
template <typename Timer>
cpu_times run(const char* operations) {
  // Construction already starts the timer and takes the first scripted sample, so the platform
  // must be in place before this is called.
  Timer timer;
  for (const char* operation = operations; *operation != '\0'; ++operation) {
    switch (*operation) {
      case 'b':
        timer.start();
        break;
      case 's':
        timer.stop();
        break;
      case 'r':
        timer.resume();
        break;
      default:
        // This failure is not fatal: the loop goes on with the next letter and the test still
        // compares a result.
        ADD_FAILURE() << "no operation '" << *operation << "'";
    }
  }
  // Takes one more sample if the timer is still running and none if it is stopped. An empty string
  // thus uses two samples, and "s" also two.
  return timer.elapsed();
}

struct timer_kind {
  const char* name;
  // GoogleTest finds this friend by argument-dependent lookup and prints the name in failure
  // messages instead of the raw bytes of the struct.
  friend void PrintTo(const timer_kind& k, std::ostream* os) { *os << k.name; }
  cpu_times (*run)(const char*);
};

// Both kinds go through the same interval table, so they must agree on every expected value and on
// how many samples each operation takes.
const timer_kind timer_kinds[] = {{"Precise", run<precise_cpu_timer>},
                                  {"Thread", run<thread_cpu_timer>}};

struct interval_case {
  const char* name;
  friend void PrintTo(const interval_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;  // the first is taken by the constructor
  // Letters for run(). With "sbs" on U1 to U4, the stop at U2 closes a first interval, the start
  // at U3 drops it, and U3 to U4 leaves 300, 100'000 and 20'000.
  const char* operations;
  cpu_times expected;
};

class UsageTimerInterval
    : public testing::TestWithParam<std::tuple<timer_kind, interval_case>> {};

// Every scripted sample must be taken, and no more, so each case also pins down which
// operations read the clocks.
TEST_P(UsageTimerInterval, MeasuresTheScriptedInterval) {
  const auto& [kind, c] = GetParam();
  // Must come before the run, because the timer's constructor already reads the scripted clocks.
  const scripted_platform platform(c.samples);
  EXPECT_EQ(kind.run(c.operations), c.expected);
}

// An interval with an unavailable end is unavailable as a whole: -1, not a number
// worked out from a -1.
const interval_case interval_cases[] = {
    {"TwoRunningPeriodsAddUp", {U1, U2, U3, U4}, "srs", {800, 350'000, 30'000}},
    {"ElapsedWhileResumedAddsTheKeptInterval",
     {U1, U2, U3, U5},
     "sr",
     {600, 260'000, 15'000}},
    {"StartOnStoppedTimerDropsTheInterval",
     {U1, U2, U3, U4},
     "sbs",
     {300, 100'000, 20'000}},
    {"StoppedTimerIsReadWithoutSampling", {U1, U2}, "ss", {500, 250'000, 10'000}},
    {"ResumeOnRunningTimerDoesNothing", {U1, U2}, "rs", {500, 250'000, 10'000}},
    {"ClosingSampleFailed", {U1, failed_usage_at(1500)}, "s", {500, -1, -1}},
    {"StartSampleFailed", {failed_usage_at(1000), U2}, "", {500, -1, -1}},
    {"BothSamplesFailed",
     {failed_usage_at(1000), failed_usage_at(1500)},
     "",
     {500, -1, -1}},
    {"FailedSampleAtResume", {U1, U2, failed_usage_at(2000), U4}, "srs", {800, -1, -1}},
    {"FailedPeriodStaysUnavailableAfterResume",
     {U1, failed_usage_at(1500), U3, U4},
     "srs",
     {800, -1, -1}},
    {"StartAfterAFailureMeasuresAgain",
     {U1, failed_usage_at(1500), U3, U4},
     "sbs",
     {300, 100'000, 20'000}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, UsageTimerInterval,
                         testing::Combine(testing::ValuesIn(timer_kinds),
                                          testing::ValuesIn(interval_cases)),
                         [](const auto& info) {
                           // Gives names such as Precise_ClosingSampleFailed. GoogleTest accepts
                           // only letters, digits and underscores here and refuses duplicates, so
                           // case names must be unique and free of spaces.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

struct sample_case {
  const char* name;
  friend void PrintTo(const sample_case& c, std::ostream* os) { *os << c.name; }
  scripted_sample sample;  // taken by elapsed(), after a start at zero
  cpu_times expected;
  // One letter per call, in order: c the wall clock, S the process's own usage, C its children's,
  // P the thread's CPU clock, T the thread's usage.
  std::string calls;  // those of elapsed()
};

class PreciseSample : public testing::TestWithParam<sample_case> {};

TEST_P(PreciseSample, ReadsTheClockThenTheProcessThenItsChildren) {
  const sample_case& c = GetParam();
  const scripted_platform platform({zero, c.sample});
  const precise_cpu_timer timer;
  EXPECT_EQ(timer.elapsed(), c.expected);
  // The leading "cSC" is the constructor's sample at zero. After a failing S the case expects no
  // C, so the whole log is then "cSCcS".
  EXPECT_EQ(platform.calls(), "cSC" + c.calls);
}

// Works on its own copy, so U1 stays intact for the other cases. The process's own usage remains
// valid, which shows that a failure of the children alone makes both processor times -1.
scripted_sample with_children_failing(scripted_sample sample) {
  sample.children = failed_usage;
  return sample;
}

// Seconds and microseconds are joined into nanoseconds: 3 s and 250'000 us make 3'250'000'000. In
// the sum with children, 20 us and 999'999 us of system time carry past a second to 1'000'019'000.
const sample_case precise_sample_cases[] = {
    {"SecondsAndMicrosecondsToNanoseconds",
     usage_at(7, {{3, 250'000}, {1, 7}, false}),
     {7, 3'250'000'000, 1'000'007'000},
     "cSC"},
    {"SelfPlusChildren",
     usage_at(7, usage(1'500'000, 20), usage(250'000, 999'999)),
     {7, 1'750'000'000, 1'000'019'000},
     "cSC"},
    {"SelfFails", failed_usage_at(7), {7, -1, -1}, "cS"},
    {"ChildrenFail", with_children_failing(U1), {1000, -1, -1}, "cSC"},
};

INSTANTIATE_TEST_SUITE_P(Samples, PreciseSample, testing::ValuesIn(precise_sample_cases),
                         [](const auto& info) { return info.param.name; });

class ThreadSample : public testing::TestWithParam<sample_case> {};

// The thread's CPU clock is read first, so that the usage is up to date.
TEST_P(ThreadSample, ReadsTheClockThenTheThreadsCpuClockThenItsUsage) {
  const sample_case& c = GetParam();
  const scripted_platform platform({zero, c.sample});
  const thread_cpu_timer timer;
  EXPECT_EQ(timer.elapsed(), c.expected);
  EXPECT_EQ(platform.calls(), "cPT" + c.calls);
}

scripted_sample thread_only(scripted_sample sample) {
  // Values unlike the thread's own, so a timer that read the process's usage by mistake would miss
  // the expected times.
  sample.self = sample.children = usage(999, 999);  // never read
  return sample;
}

// The usage itself stays readable here; the expected "cP" shows that it is not even asked for once
// the CPU clock has failed.
scripted_sample with_thread_clock_failing(scripted_sample sample) {
  sample.thread_clock_fails = true;
  return sample;
}

const sample_case thread_sample_cases[] = {
    {"SecondsAndMicrosecondsToNanoseconds",
     thread_only(usage_at(7, {{3, 250'000}, {1, 7}, false})),
     {7, 3'250'000'000, 1'000'007'000},
     "cPT"},
    {"UsageFails", failed_usage_at(7), {7, -1, -1}, "cPT"},
    {"CpuClockFails", with_thread_clock_failing(U1), {1000, -1, -1}, "cP"},
};

INSTANTIATE_TEST_SUITE_P(Samples, ThreadSample, testing::ValuesIn(thread_sample_cases),
                         [](const auto& info) { return info.param.name; });

struct total_case {
  const char* name;
  friend void PrintTo(const total_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;
  const char* operations;
  cpu_times expected;
  // The log of the whole run, the constructor's sample included, unlike the calls of sample_case.
  std::string calls;
};

class ThreadTotalTimer : public testing::TestWithParam<total_case> {};

// The thread's CPU clock alone, its total in `user`: no getrusage() call.
TEST_P(ThreadTotalTimer, ReadsOnlyTheThreadsCpuClock) {
  const total_case& c = GetParam();
  const scripted_platform platform(c.samples);
  EXPECT_EQ(run<tarkel::timer::thread_cpu_total_timer>(c.operations), c.expected);
  EXPECT_EQ(platform.calls(), c.calls);
}

// User and system time arrive as one sum: 3.25 s and 1.000007 s give 4'250'007'000. For U1 to U4
// the periods add 260 us and 120 us, hence 380'000. A failed clock makes both fields -1, including
// the system time that is otherwise 0.
const total_case total_cases[] = {
    {"SecondsAndMicrosecondsToNanoseconds",
     {zero, thread_only(usage_at(7, {{3, 250'000}, {1, 7}, false}))},
     "",
     {7, 4'250'007'000, 0},
     "cPcP"},
    {"TwoRunningPeriodsAddUp", {U1, U2, U3, U4}, "srs", {800, 380'000, 0}, "cPcPcPcP"},
    {"CpuClockFails", {U1, with_thread_clock_failing(U2)}, "", {500, -1, -1}, "cPcP"},
};

INSTANTIATE_TEST_SUITE_P(Samples, ThreadTotalTimer, testing::ValuesIn(total_cases),
                         [](const auto& info) { return info.param.name; });

// Joins before returning, so the work may capture the caller's locals by reference, and what it
// wrote can be read afterwards without further synchronisation.
void on_new_thread(const std::function<void()>& work) { std::thread(work).join(); }

struct elsewhere_case {
  const char* name;
  friend void PrintTo(const elsewhere_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;
  // A function rather than a string of letters, since each case must say which thread performs
  // which operation.
  std::function<cpu_times()> run;
  cpu_times expected;
  std::string calls;
};

class ThreadCpuTimerElsewhere : public testing::TestWithParam<elsewhere_case> {};

// A sample on a thread that does not own the interval reads the clock and nothing else.
TEST_P(ThreadCpuTimerElsewhere, NeverHoldsAnotherThreadsTime) {
  const elsewhere_case& c = GetParam();
  const scripted_platform platform(c.samples);
  EXPECT_EQ(c.run(), c.expected);
  EXPECT_EQ(platform.calls(), c.calls);
}

const elsewhere_case elsewhere_cases[] = {
    {"ElapsedOnAnotherThread",
     {U1, U2},
     [] {
       // The constructing thread owns the interval and reads "cPT"; the reading from the other
       // thread adds only "c". Wall time is still known, 1500 - 1000 = 500, while both processor
       // times become -1.
       const thread_cpu_timer timer;
       cpu_times read{};
       on_new_thread([&] { read = timer.elapsed(); });
       return read;
     },
     {500, -1, -1},
     "cPTc"},
    {"StoppedOnAnotherThread",
     {U1, U2},
     [] {
       thread_cpu_timer timer;
       on_new_thread([&] { timer.stop(); });
       return timer.elapsed();
     },
     {500, -1, -1},
     "cPTc"},
    {"ResumedOnAnotherThread",
     {U1, U2, U3, U4},
     [] {
       thread_cpu_timer timer;
       timer.stop();
       // The resumed period opens without processor times, so although the last stop() is back on
       // the first thread and reads all three, the 250'000 kept from the first period cannot be
       // reported either. Wall time still adds up, 500 + 300.
       on_new_thread([&] { timer.resume(); });
       timer.stop();
       return timer.elapsed();
     },
     {800, -1, -1},
     "cPTcPTccPT"},
    {"StartedOnAnotherThreadIsThatThreads",
     {U1, U3, U4},
     [] {
       thread_cpu_timer timer;
       on_new_thread([&] {
         // start() hands the interval to the thread that calls it and drops the constructor's
         // sample U1. Both ends, U3 and U4, are then that thread's own, so the times are valid.
         timer.start();
         timer.stop();
       });
       return timer.elapsed();
     },
     {300, 100'000, 20'000},
     "cPTcPTcPT"},
    {"StartedOnAnotherThreadIsNotThisOnes",
     {U1, U3, U4},
     [] {
       thread_cpu_timer timer;
       on_new_thread([&] { timer.start(); });
       // The constructing thread no longer owns the interval after the other thread's start(), so
       // this reads the wall clock alone.
       return timer.elapsed();
     },
     {300, -1, -1},
     "cPTcPTc"},
    {"StoppedIntervalReadsTheSameAnywhere",
     {U1, U2},
     [] {
       thread_cpu_timer timer;
       timer.stop();
       cpu_times read{};
       // The interval was closed by its owner, so reading it takes no sample and the log ends at
       // the second "cPT".
       on_new_thread([&] { read = timer.elapsed(); });
       return read;
     },
     {500, 250'000, 10'000},
     "cPTcPT"},
    // The new thread usually has the ended one's stack, and so its pthread_t.
    {"ThreadThatEndedIsNotTheNextOne",
     {U1, U2},
     [] {
       // The optional lets the timer be constructed on one thread and outlive it. That thread is
       // joined before the next one starts, which is what makes reuse of its pthread_t likely;
       // comparing pthread_t values could then take the second thread for the owner.
       std::optional<thread_cpu_timer> timer;
       on_new_thread([&] { timer.emplace(); });
       cpu_times read{};
       on_new_thread([&] { read = timer->elapsed(); });
       return read;
     },
     {500, -1, -1},
     "cPTc"},
};

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCpuTimerElsewhere,
                         testing::ValuesIn(elsewhere_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
