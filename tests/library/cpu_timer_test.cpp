/*
 * Drives cpu_timer through scripted clock readings, so the expected intervals are exact numbers
 * instead of measured ones. Each test first sets up a scripted_platform with its list of samples,
 * then constructs a timer, whose constructor consumes the first sample, and then calls operations
 * that consume the rest in order. Table cases cover sequences of stop, resume, start and elapsed,
 * operations that must not read a clock, and the ways times() can report failure. The remaining
 * tests look at the sampling itself: the order of the calls, children's ticks, the tick factor and
 * copies of a timer.
 */
#include "tarkel/timer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "cpu_times_io.hpp"
#include "fake_platform.hpp"

namespace {

using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;
using tarkel_test::failed_sample_at;
using tarkel_test::sample_at;
using tarkel_test::scripted_platform;
using tarkel_test::scripted_sample;

// The arguments are wall, user and system readings, and the tests work on their differences: S2 -
// S1 is {500, 250, 10}, S4 - S3 is {300, 100, 20} and S5 - S3 is {100, 10, 5}. These objects must
// stay above the tables, because namespace-scope objects of one file are initialised in order of
// definition and the tables copy them.
const scripted_sample S1 = sample_at(1000, 200, 50);
const scripted_sample S2 = sample_at(1500, 450, 60);
const scripted_sample S3 = sample_at(2000, 460, 70);
const scripted_sample S4 = sample_at(2300, 560, 90);
const scripted_sample S5 = sample_at(2100, 470, 75);

struct timer_case {
  const char* name;
  // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
  // place of the raw bytes of the struct.
  friend void PrintTo(const timer_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;  // the first is taken by the constructor
  std::function<cpu_times(cpu_timer&)> run;
  cpu_times expected;
};

class CpuTimer : public testing::TestWithParam<timer_case> {};

// Every scripted sample must be taken, and no more, so each case also pins down which
// operations read the clocks.
TEST_P(CpuTimer, MeasuresTheScriptedInterval) {
  const timer_case& c = GetParam();
  // The platform has to exist before the timer, since the timer's constructor already takes a
  // sample.
  const scripted_platform platform(c.samples);
  cpu_timer timer;
  EXPECT_EQ(c.run(timer), c.expected);
}

// An interval is the closing sample minus the starting one, plus what earlier running periods
// left: {500, 250, 10} + {300, 100, 20} gives {800, 350, 30}. A failed reading enters this
// arithmetic as -1 for user and system while the wall time stays valid. With S1 = (1000, 200, 50)
// a failed close gives -1 - 200 = -201 and -1 - 50 = -51. A failed start gives 450 + 1 = 451 and
// 60 + 1 = 61, and two failures cancel to 0.
const timer_case timer_cases[] = {
    {"TwoRunningPeriodsAddUp",
     {S1, S2, S3, S4},
     [](cpu_timer& t) {
       t.stop();
       EXPECT_EQ(t.elapsed(), (cpu_times{500, 250, 10}));
       t.resume();
       t.stop();
       return t.elapsed();
     },
     {800, 350, 30}},
    {"ElapsedWhileResumedAddsTheKeptInterval",
     {S1, S2, S3, S5},
     [](cpu_timer& t) {
       t.stop();
       t.resume();
       return t.elapsed();
     },
     {600, 260, 15}},
    {"StoppedTimerIsReadWithoutSampling",
     {S1, S2, S3, S4},
     [](cpu_timer& t) {
       t.stop();
       t.resume();
       t.stop();
       EXPECT_EQ(t.elapsed(), t.elapsed());
       t.stop();
       return t.elapsed();
     },
     {800, 350, 30}},
    {"ResumeOnRunningTimerDoesNothing",
     {S1, S2},
     [](cpu_timer& t) {
       t.resume();
       t.stop();
       return t.elapsed();
     },
     {500, 250, 10}},
    {"StartOnStoppedTimerDropsTheInterval",
     {S1, S2, S3, S4},
     [](cpu_timer& t) {
       t.stop();
       t.start();
       t.stop();
       return t.elapsed();
     },
     {300, 100, 20}},
    {"StartOnRunningTimerRestarts",
     {S1, S3, S4},
     [](cpu_timer& t) {
       t.start();
       t.stop();
       return t.elapsed();
     },
     {300, 100, 20}},
    {"ElapsedDoesNotMoveTheStartPoint",
     {S1, S2, S4},
     [](cpu_timer& t) {
       EXPECT_EQ(t.elapsed(), (cpu_times{500, 250, 10}));
       EXPECT_FALSE(t.is_stopped());
       t.stop();
       return t.elapsed();
     },
     {1300, 360, 40}},
    {"ClosingSampleFailed",
     {S1, failed_sample_at(1500)},
     [](cpu_timer& t) {
       t.stop();
       return t.elapsed();
     },
     {500, -201, -51}},
    {"StartSampleFailed",
     {failed_sample_at(1000), S2},
     [](cpu_timer& t) { return t.elapsed(); },
     {500, 451, 61}},
    {"BothSamplesFailed",
     {failed_sample_at(1000), failed_sample_at(1500)},
     [](cpu_timer& t) { return t.elapsed(); },
     {500, 0, 0}},
    {"FailedSampleAtResume",
     {S1, S2, failed_sample_at(2000), S4},
     [](cpu_timer& t) {
       t.stop();
       t.resume();
       t.stop();
       return t.elapsed();
     },
     {800, 811, 101}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, CpuTimer, testing::ValuesIn(timer_cases),
                         [](const auto& info) { return info.param.name; });

struct no_clock_case {
  const char* name;
  friend void PrintTo(const no_clock_case& c, std::ostream* os) { *os << c.name; }
  bool stopped;
  // A plain function pointer is enough here, as the lambdas in the table capture nothing.
  void (*operation)(cpu_timer&);
};

class CpuTimerWithoutClock : public testing::TestWithParam<no_clock_case> {};

TEST_P(CpuTimerWithoutClock, ReadsNoClockAndChangesNothing) {
  const no_clock_case& c = GetParam();
  const scripted_platform platform({S1, S2});
  cpu_timer timer;
  if (c.stopped) timer.stop();
  // Taken after the optional stop(), so that only the calls made by the operation under test can
  // change the record.
  const std::string calls_before = platform.calls();
  c.operation(timer);
  EXPECT_EQ(platform.calls(), calls_before);
  EXPECT_EQ(timer.is_stopped(), c.stopped);
  // For a running timer this takes S2; for a stopped one it does nothing, as S2 was taken earlier.
  // Both paths must therefore end at S2 - S1, which shows that the operation moved neither the
  // start point nor the kept interval.
  timer.stop();
  EXPECT_EQ(timer.elapsed(), (cpu_times{500, 250, 10}));
}

const no_clock_case no_clock_cases[] = {
    {"StopOnStoppedTimer", true, [](cpu_timer& t) { t.stop(); }},
    {"ElapsedOnStoppedTimer", true, [](cpu_timer& t) { t.elapsed(); }},
    {"ResumeOnRunningTimer", false, [](cpu_timer& t) { t.resume(); }},
};

INSTANTIATE_TEST_SUITE_P(Operations, CpuTimerWithoutClock,
                         testing::ValuesIn(no_clock_cases),
                         [](const auto& info) { return info.param.name; });

// In the call record each sample leaves one "c" and one "t", so the constructor, elapsed() and
// stop() together give three pairs.
TEST(CpuTimerSample, ReadsTheClockThenTimesOncePerSample) {
  const scripted_platform platform({S1, S2, S3});
  cpu_timer timer;
  EXPECT_EQ(platform.calls(), "ct");
  timer.elapsed();
  timer.stop();
  EXPECT_EQ(platform.calls(), "ctctct");
}

TEST(CpuTimerSample, AddsChildrenTicksToTheProcessTicks) {
  // The last two arguments are the children's user and system ticks: 12 + 5 = 17 and 3 + 1 = 4.
  const scripted_platform platform({sample_at(0, 0, 0), sample_at(7, 12, 3, 5, 1)});
  EXPECT_EQ(cpu_timer().elapsed(), (cpu_times{7, 17, 4}));
}

TEST(CpuTimerSample, FailedTimesKeepsTheFactorForLaterSamples) {
  const scripted_platform platform({S1, failed_sample_at(1500), sample_at(3000, 900, 100),
                                    sample_at(3500, 1000, 150)});
  cpu_timer timer;
  EXPECT_EQ(timer.elapsed(), (cpu_times{500, -201, -51}));
  // Restarting drops the failed reading, so the next interval comes from the last two samples
  // alone: 3500 - 3000, 1000 - 900 and 150 - 100. The single query expected below means that the
  // failure in between did not cause the factor to be asked for again.
  timer.start();
  EXPECT_EQ(timer.elapsed(), (cpu_times{500, 100, 50}));
  EXPECT_EQ(tarkel_test::clock_tick_queries(), 1);
}

// What times() returns and sets errno to, against the caller's own errno: only both
// together mean that the reading failed. A 32-bit clock_t reads (clock_t)-1 for real
// once in 2^32 ticks.
struct times_result_case {
  const char* name;
  friend void PrintTo(const times_result_case& c, std::ostream* os) { *os << c.name; }
  clock_t result;
  int error;
  cpu_times expected;
};

class TimesResult : public testing::TestWithParam<times_result_case> {};

TEST_P(TimesResult, FailsOnlyWithErrnoAndLeavesTheCallersErrno) {
  const times_result_case& c = GetParam();
  // The closing sample keeps the times of S2 and changes only the result and the error. When the
  // reading counts as valid, the interval is thus the usual {500, 250, 10}, whatever the result
  // was.
  scripted_sample closing = S2;
  closing.result = c.result;
  closing.error = c.error;
  const scripted_platform platform({S1, closing});
  cpu_timer timer;
  // A nonzero value that no case uses as its error, so a cleared errno and one left over from
  // times() would both show up below.
  errno = ERANGE;
  EXPECT_EQ(timer.elapsed(), c.expected);
  EXPECT_EQ(errno, ERANGE);
}

const times_result_case times_result_cases[] = {
    {"MinusOneIsAReading", static_cast<clock_t>(-1), 0, {500, 250, 10}},
    {"MinusOneWithErrnoIsAFailure", static_cast<clock_t>(-1), EFAULT, {500, -201, -51}},
    {"ErrnoAfterAnotherResultIsAReading", 0, EINTR, {500, 250, 10}},
};

INSTANTIATE_TEST_SUITE_P(Results, TimesResult, testing::ValuesIn(times_result_cases),
                         [](const auto& info) { return info.param.name; });

// The copy is made while stopped and then resumed, which takes S4. The original must still be
// stopped and return its kept S2 - S1 without a further sample.
TEST(CpuTimerValue, CopiesKeepTheirOwnState) {
  const scripted_platform platform({S1, S2, S4});
  cpu_timer original;
  original.stop();
  cpu_timer copy = original;
  copy.resume();
  EXPECT_TRUE(original.is_stopped());
  EXPECT_EQ(original.elapsed(), (cpu_times{500, 250, 10}));
  EXPECT_FALSE(copy.is_stopped());
}

}  // namespace
