// timer_stats: its statistics against a two-pass computation and against hand-worked
// values, intervals without processor time, the ends of the range, its line, the
// measurements of a scope, and many threads adding at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cpu_times_io.hpp"
#include "failing_buffer.hpp"
#include "fake_platform.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;
using tarkel::timer::timer_stats;
using tarkel_test::failed_usage_at;
using tarkel_test::scripted_platform;
using tarkel_test::scripted_sample;
using tarkel_test::usage;
using tarkel_test::usage_at;

static_assert(!std::is_copy_constructible_v<timer_stats>);
static_assert(!std::is_move_constructible_v<timer_stats>);
// A measurement can be returned from a function, as handed_on does, while a copy would stand for
// the same scope twice.
static_assert(std::is_nothrow_move_constructible_v<timer_stats::measurement>);
static_assert(!std::is_copy_constructible_v<timer_stats::measurement>);
static_assert(!std::is_move_assignable_v<timer_stats::measurement>);

constexpr nanosecond_count top = std::numeric_limits<nanosecond_count>::max();
constexpr nanosecond_count bottom = std::numeric_limits<nanosecond_count>::min();
// Its square is about 1.3e25, far beyond 2^53, up to which a double holds each integer; this is
// what makes nanosecond steps on top of it a hard case.
constexpr nanosecond_count hour = 3'600'000'000'000;

struct statistics {
  std::uint64_t count;
  // Counts only the intervals where both user and system are known, so it can be less than
  // `count`.
  std::uint64_t cpu_time_count;
  cpu_times total;
  cpu_times min;
  cpu_times max;
  cpu_times mean;
  cpu_times stddev;
};

void expect_statistics(const timer_stats& stats, const statistics& expected) {
  // The comparisons have no tolerance, so the expected values must already be rounded to whole
  // nanoseconds.
  EXPECT_EQ(stats.count(), expected.count);
  EXPECT_EQ(stats.cpu_time_count(), expected.cpu_time_count);
  EXPECT_EQ(stats.total(), expected.total);
  EXPECT_EQ(stats.min(), expected.min);
  EXPECT_EQ(stats.max(), expected.max);
  EXPECT_EQ(stats.mean(), expected.mean);
  EXPECT_EQ(stats.stddev(), expected.stddev);
}

void add_all(timer_stats& stats, const std::vector<cpu_times>& intervals) {
  for (const cpu_times& interval : intervals) stats.add(interval);
}

// One field's statistics the straightforward way: the mean first, then the squared
// deviations from it, in long double. `none` stands for every statistic of no values.
struct field_statistics {
  // All five are in whole nanoseconds, with the mean and deviation rounded. The deviation divides
  // by the number of values, not by one less.
  nanosecond_count total, min, max, mean, stddev;
};
field_statistics two_pass(const std::vector<nanosecond_count>& values,
                          nanosecond_count none) {
  // An empty list has no extremes to dereference and would divide by zero below.
  if (values.empty()) return {none, none, none, none, none};
  nanosecond_count total = 0;
  long double sum = 0;
  for (nanosecond_count value : values) {
    // Signed overflow is undefined, so the lists given here must have a sum within the range;
    // totals that wrap are covered by the hand-worked cases instead.
    total += value;
    sum += value;
  }
  const long double mean = sum / values.size();
  long double squares = 0;
  // Subtracting the mean first keeps the squared numbers small. For hour, hour + 1 and hour + 2
  // the deviations are -1, 0 and 1, and sqrt(2 / 3) = 0.82 rounds to 1.
  for (nanosecond_count value : values) squares += (value - mean) * (value - mean);
  // llround takes halves away from zero, the rounding that the worked cases expect of timer_stats
  // too.
  return {total, *std::min_element(values.begin(), values.end()),
          *std::max_element(values.begin(), values.end()), std::llround(mean),
          std::llround(std::sqrt(squares / values.size()))};
}

statistics two_pass(const std::vector<cpu_times>& intervals) {
  std::vector<nanosecond_count> wall, user, system;
  for (const cpu_times& interval : intervals) {
    wall.push_back(interval.wall);
    // If either part is -1 the interval gives neither, so user and system stay the same length and
    // either size is the cpu_time_count.
    if (interval.user == -1 || interval.system == -1) continue;
    user.push_back(interval.user);
    system.push_back(interval.system);
  }
  // With no values, wall statistics are 0 but user and system ones are -1, which marks them as
  // unavailable.
  const field_statistics w = two_pass(wall, 0);
  const field_statistics u = two_pass(user, -1);
  const field_statistics s = two_pass(system, -1);
  return {wall.size(),
          user.size(),
          {w.total, u.total, s.total},
          {w.min, u.min, s.min},
          {w.max, u.max, s.max},
          {w.mean, u.mean, s.mean},
          {w.stddev, u.stddev, s.stddev}};
}

struct numerics_case {
  const char* name;
  friend void PrintTo(const numerics_case& c, std::ostream* os) { *os << c.name; }
  std::vector<cpu_times> intervals;
};

class TimerStatsNumerics : public testing::TestWithParam<numerics_case> {};

TEST_P(TimerStatsNumerics, AgreeWithTwoPasses) {
  timer_stats stats("region");
  add_all(stats, GetParam().intervals);
  expect_statistics(stats, two_pass(GetParam().intervals));
}

// A one-pass sum of squares in double loses the 1 ns steps on top of an hour entirely.
const numerics_case numerics_cases[] = {
    {"OneInterval", {{1'500'000, 1'000'000, 250'000}}},
    {"AllEqual", std::vector<cpu_times>(5, {hour, 1'000, 7})},
    {"OneNanosecondApartOnAnHour",
     {{hour, hour + 2, 0}, {hour + 1, hour + 1, 1}, {hour + 2, hour, 1}}},
    {"TenNanosecondStepsOnAnHour",
     {{hour, 1, 10},
      {hour + 1, 2, 20},
      {hour + 2, 3, 30},
      {hour + 3, 4, 40},
      {hour + 4, 5, 50},
      {hour + 5, 6, 60},
      {hour + 6, 7, 70},
      {hour + 7, 8, 80},
      {hour + 8, 9, 90},
      {hour + 9, 10, 100}}},
    {"Spread",
     {{1'000'000, 400'000, 3},
      {1'500'000, 900'000, 14},
      {2'000'000, 1'000, 159},
      {10'000'000, 9'000'000, 2'653}}},
    {"WrappedNegative", {{-5, -2, -3}, {7, 4, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Data, TimerStatsNumerics, testing::ValuesIn(numerics_cases),
                         [](const auto& info) { return info.param.name; });

struct worked_case {
  const char* name;
  friend void PrintTo(const worked_case& c, std::ostream* os) { *os << c.name; }
  std::vector<cpu_times> intervals;
  // For walls 10, 20 and 30 the mean is 20 and the deviation sqrt(200 / 3) = 8.16, so 8. Where the
  // middle interval lacks processor time, user has only 4 and 8: mean 6, deviation 2.
  statistics expected;
};

class TimerStatsWorked : public testing::TestWithParam<worked_case> {};

TEST_P(TimerStatsWorked, GiveTheWorkedValues) {
  timer_stats stats("region");
  add_all(stats, GetParam().intervals);
  // These values are written out because two_pass cannot sum past the range. Twice `top` wraps to
  // a total of -2 while the mean stays `top`. For `bottom` and `top` the mean -0.5 rounds to -1,
  // and the deviation 2^63 - 0.5 rounds to 2^63, one past the range, so `top` is expected.
  expect_statistics(stats, GetParam().expected);
}

// Past 2^63 the sums wrap only in total(); the mean and the deviation stay exact.
const worked_case worked_cases[] = {
    {"Empty",
     {},
     {0, 0, {0, -1, -1}, {0, -1, -1}, {0, -1, -1}, {0, -1, -1}, {0, -1, -1}}},
    {"NoProcessorTime",
     {{5, -1, -1}, {7, -1, -1}},
     {2, 0, {12, -1, -1}, {5, -1, -1}, {7, -1, -1}, {6, -1, -1}, {1, -1, -1}}},
    {"SomeWithoutProcessorTime",
     {{10, 4, 2}, {20, -1, -1}, {30, 8, 6}},
     {3, 2, {60, 12, 8}, {10, 4, 2}, {30, 8, 6}, {20, 6, 4}, {8, 2, 2}}},
    {"UserAloneUnavailable",
     {{10, -1, 5}, {20, 3, 4}},
     {2, 1, {30, 3, 4}, {10, 3, 4}, {20, 3, 4}, {15, 3, 4}, {5, 0, 0}}},
    {"SystemAloneUnavailable",
     {{10, 5, -1}, {20, 3, 4}},
     {2, 1, {30, 3, 4}, {10, 3, 4}, {20, 3, 4}, {15, 3, 4}, {5, 0, 0}}},
    {"MeanHalfwayRoundsAwayFromZero",
     {{1, -2, 2}, {2, -3, 2}},
     {2, 2, {3, -5, 4}, {1, -3, 2}, {2, -2, 2}, {2, -3, 2}, {1, 1, 0}}},
    {"TopTwice",
     {{top, top, top}, {top, top, top}},
     {2, 2, {-2, -2, -2}, {top, top, top}, {top, top, top}, {top, top, top}, {0, 0, 0}}},
    {"BottomEightTimes",
     std::vector<cpu_times>(8, {bottom, bottom, bottom}),
     {8,
      8,
      {0, 0, 0},
      {bottom, bottom, bottom},
      {bottom, bottom, bottom},
      {bottom, bottom, bottom},
      {0, 0, 0}}},
    {"BothEndsDeviationBeyondTheRange",
     {{bottom, bottom, 0}, {top, top, 0}},
     {2, 2, {-1, -1, 0}, {bottom, bottom, 0}, {top, top, 0}, {-1, -1, 0}, {top, top, 0}}},
    {"NanosecondStepsNearTheTop",
     {{top - 3, 0, 0}, {top - 2, 0, 0}, {top - 1, 0, 0}, {top, 0, 0}},
     {4, 4, {-10, 0, 0}, {top - 3, 0, 0}, {top, 0, 0}, {top - 1, 0, 0}, {1, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Data, TimerStatsWorked, testing::ValuesIn(worked_cases),
                         [](const auto& info) { return info.param.name; });

struct line_case {
  const char* name;
  friend void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }
  std::vector<cpu_times> intervals;
  // The whole line is compared, so any change to wording, order, units or rounding shows up here.
  std::string expected;
};

class TimerStatsLine : public testing::TestWithParam<line_case> {};

TEST_P(TimerStatsLine, ShowsTheStatistics) {
  timer_stats stats("parse");
  add_all(stats, GetParam().intervals);
  std::ostringstream stream;
  stream << stats;
  EXPECT_EQ(stream.str(), GetParam().expected);
}

const line_case line_cases[] = {
    {"Empty", {}, "parse: 0 intervals"},
    {"OneInterval",
     {{1'500'000, 1'000'000, 250'000}},
     "parse: 1 interval; wall mean 1.500ms, stddev 0ns, min 1.500ms, max 1.500ms, "
     "median 1.500ms, p99 1.500ms; total user 1.000ms, system 250.000us; cpu mean "
     "1.250ms, median 1.250ms, p99 1.250ms"},
    {"ThreeIntervals",
     {{1'000'000, 500'000, 250'000},
      {1'500'000, 500'000, 250'000},
      {2'000'000, 1'000'000, 500'000}},
     "parse: 3 intervals; wall mean 1.500ms, stddev 408.248us, min 1.000ms, max "
     "2.000ms, median 1.499ms, p99 2.000ms; total user 2.000ms, system 1.000ms; cpu "
     "mean 1.000ms, median 750.000us, p99 1.500ms"},
    {"SomeWithoutProcessorTime",
     {{10, 4, 2}, {20, -1, -1}, {30, 8, 6}},
     "parse: 3 intervals; wall mean 20ns, stddev 8ns, min 10ns, max 30ns, median "
     "20ns, p99 30ns; total user 12ns, system 8ns over 2 intervals; cpu mean 10ns, "
     "median 6ns, p99 14ns"},
    {"NoProcessorTime",
     {{5, -1, -1}},
     "parse: 1 interval; wall mean 5ns, stddev 0ns, min 5ns, max 5ns, median 5ns, p99 "
     "5ns; total user n/a, system n/a"},
    {"RoundingReachesSeconds",
     {{999'999'600, 999'499, 999}},
     "parse: 1 interval; wall mean 1.000s, stddev 0ns, min 1.000s, max 1.000s, median "
     "1.000s, p99 1.000s; total user 999.499us, system 999ns; cpu mean 1.000ms, "
     "median 1.000ms, p99 1.000ms"},
    {"RoundingReachesMilliseconds",
     {{999'999, 999'500, 1}},
     "parse: 1 interval; wall mean 1.000ms, stddev 0ns, min 1.000ms, max 1.000ms, "
     "median 1.000ms, p99 1.000ms; total user 1.000ms, system 1ns; cpu mean 1.000ms, "
     "median 1.000ms, p99 1.000ms"},
    {"HalfAThousandthRoundsUp",
     {{1'000'500, 12'345'678'999'500, 1'000}},
     "parse: 1 interval; wall mean 1.001ms, stddev 0ns, min 1.001ms, max 1.001ms, "
     "median 1.001ms, p99 1.001ms; total user 12345.679s, system 1.000us; cpu mean "
     "12345.679s, median 12345.679s, p99 12345.679s"},
    {"Negative",
     {{-1'500, bottom, -2}},
     "parse: 1 interval; wall mean -1.500us, stddev 0ns, min -1.500us, max -1.500us, "
     "median -1.500us, p99 -1.500us; total user -9223372036.855s, system -2ns; cpu "
     "mean -9223372036.855s, median -9223372036.855s, p99 -9223372036.855s"},
    {"ProcessorTimePastTheTop",
     {{1, top, top}, {1, top, 1}},
     "parse: 2 intervals; wall mean 1ns, stddev 0ns, min 1ns, max 1ns, median 1ns, p99 "
     "1ns; total user -2ns, system -9223372036.855s; cpu mean 9223372036.855s, median "
     "9223372036.855s, p99 9223372036.855s"},
};

INSTANTIATE_TEST_SUITE_P(Lines, TimerStatsLine, testing::ValuesIn(line_cases),
                         [](const auto& info) { return info.param.name; });

TEST(TimerStatsLine, KeepsTheName) {
  const timer_stats stats("file parser");
  EXPECT_EQ(stats.name(), "file parser");
  std::ostringstream stream;
  stream << stats;
  EXPECT_EQ(stream.str(), "file parser: 0 intervals");
}

TEST(TimerStatsLine, WidthPadsTheWholeLineOnce) {
  const timer_stats stats("parse");
  std::ostringstream stream;
  // The line has 18 characters, so a width of 20 puts two spaces before it. Were the width used up
  // by the name alone, 15 spaces would stand before \"parse\".
  stream.width(20);
  stream << stats << '|';
  EXPECT_EQ(stream.str(), "  parse: 0 intervals|");
  // A formatted insertion resets the width to 0; if this one did not, the '|' would have been
  // padded as well.
  EXPECT_EQ(stream.width(), 0);
}

TEST(TimerStatsLine, FailedWriteSetsBadbit) {
  const timer_stats stats("parse");
  tarkel_test::failing_buffer buffer(5);
  std::ostream stream(&buffer);
  stream << stats;
  // bad() is tested because fail() would also be true for failbit alone.
  EXPECT_TRUE(stream.bad());
}

struct measurement_case {
  const char* name;
  friend void PrintTo(const measurement_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;  // at construction and at destruction
  statistics expected;
};

class TimerStatsMeasurement : public testing::TestWithParam<measurement_case> {};

TEST_P(TimerStatsMeasurement, AddsItsScopeWhenItEnds) {
  // This must be built before the measurement and outlive it, because the second sample is read
  // when the measurement is destroyed.
  const scripted_platform platform(GetParam().samples);
  timer_stats stats("region");
  {
    // The result has to be kept in a variable: a discarded temporary would end at once and measure
    // nothing of the block. While it lives, nothing has been added yet.
    const auto timing = stats.measure();
    EXPECT_EQ(stats.count(), 0u);
  }
  expect_statistics(stats, GetParam().expected);
}

// The wall time is 1500 - 1000 = 500. The usage rises from 200 to 450 and from 50 to 60, and the
// differences 250 and 10 come out as 250'000 and 10'000 ns, so usage is in microseconds. If the
// second reading fails, the interval still counts with its wall time, but has no processor time.
const measurement_case measurement_cases[] = {
    {"WithProcessorTime",
     {usage_at(1000, usage(200, 50)), usage_at(1500, usage(450, 60))},
     {1,
      1,
      {500, 250'000, 10'000},
      {500, 250'000, 10'000},
      {500, 250'000, 10'000},
      {500, 250'000, 10'000},
      {0, 0, 0}}},
    {"ProcessorTimeUnreadable",
     {usage_at(1000, usage(200, 50)), failed_usage_at(1500)},
     {1, 0, {500, -1, -1}, {500, -1, -1}, {500, -1, -1}, {500, -1, -1}, {0, -1, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Samples, TimerStatsMeasurement,
                         testing::ValuesIn(measurement_cases),
                         [](const auto& info) { return info.param.name; });

// Which clocks a measurement reads: the calling thread's unless another timer is named.
// A void Timer names none.
template <typename Timer>
std::string calls_of_a_measurement(std::deque<scripted_sample> samples) {
  const scripted_platform platform(std::move(samples));
  timer_stats stats("region");
  // The call without a template argument needs its own branch, since naming a timer there would
  // not show which one is the default.
  if constexpr (std::is_void_v<Timer>) {
    const auto timing = stats.measure();
  } else {
    const auto timing = stats.measure<Timer>();
  }
  // `timing` ended with the braces of its branch, so the recorded calls hold both the starting and
  // the ending readings.
  return platform.calls();
}

struct timer_case {
  const char* name;
  friend void PrintTo(const timer_case& c, std::ostream* os) { *os << c.name; }
  // A pointer to one instantiation of calls_of_a_measurement, which lets one table hold cases for
  // different timer types.
  std::string (*measured)(std::deque<scripted_sample>);
  std::deque<scripted_sample> samples;
  std::string expected_calls;
};

class TimerStatsMeasurementTimer : public testing::TestWithParam<timer_case> {};

TEST_P(TimerStatsMeasurementTimer, ReadsTheClocksOfItsTimer) {
  EXPECT_EQ(GetParam().measured(GetParam().samples), GetParam().expected_calls);
}

// Each expected string is one group of readings written twice, for the start and for the end of
// the scope. The first two cases expect the same string, as measure() without an argument has to
// act like measure<thread_cpu_timer>().
const timer_case timer_cases[] = {
    {"Default",
     calls_of_a_measurement<void>,
     {usage_at(1000, usage(200, 50)), usage_at(1500, usage(450, 60))},
     "cPTcPT"},
    {"Thread",
     calls_of_a_measurement<tarkel::timer::thread_cpu_timer>,
     {usage_at(1000, usage(200, 50)), usage_at(1500, usage(450, 60))},
     "cPTcPT"},
    {"Precise",
     calls_of_a_measurement<tarkel::timer::precise_cpu_timer>,
     {usage_at(1000, usage(200, 50)), usage_at(1500, usage(450, 60))},
     "cSCcSC"},
    {"Ticks",
     calls_of_a_measurement<tarkel::timer::cpu_timer>,
     {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(700, 300, 100)},
     "ctct"},
};

INSTANTIATE_TEST_SUITE_P(Timers, TimerStatsMeasurementTimer,
                         testing::ValuesIn(timer_cases),
                         [](const auto& info) { return info.param.name; });

timer_stats::measurement handed_on(timer_stats& stats) {
  // Returning the local moves it, or builds it directly in the caller where the compiler leaves
  // the move out. Either way the scope goes on after this function ends.
  auto timing = stats.measure();
  return timing;
}

TEST(TimerStatsMeasurement, MovedFromAddsNothing) {
  const scripted_platform platform(
      {usage_at(1000, usage(200, 50)), usage_at(1500, usage(450, 60))});
  timer_stats stats("region");
  {
    auto timing = handed_on(stats);
    // handed_on has returned by now, so a moved-from measurement that still added its interval
    // would already show as a count of 1.
    EXPECT_EQ(stats.count(), 0u);
  }
  EXPECT_EQ(stats.count(), 1u);
  // The interval runs from the first sample to the second, so the handing on neither restarted nor
  // shortened it.
  EXPECT_EQ(stats.total(), (cpu_times{500, 250'000, 10'000}));
}

struct threads_case {
  const char* name;
  friend void PrintTo(const threads_case& c, std::ostream* os) { *os << c.name; }
  int threads;
  int adds_per_thread;
};

// Thread t's i-th interval; every tenth lacks processor time.
cpu_times interval_of(int t, int i, int adds_per_thread) {
  // Wall times are distinct across all threads: with 1'000 adds per thread, t = 2 and i = 5 give
  // 2'005. The product is taken in the wider type, not in int.
  const nanosecond_count wall = nanosecond_count{t} * adds_per_thread + i;
  // The indices 9, 19, 29 and so on. The others have user i and system t, which are never negative
  // and so never read as unavailable.
  if (i % 10 == 9) return {wall, -1, -1};
  return {wall, i, t};
}

class TimerStatsThreads : public testing::TestWithParam<threads_case> {};

TEST_P(TimerStatsThreads, LoseNothingAddingAtOnce) {
  const threads_case& c = GetParam();
  timer_stats stats("region");
  // A starting gate: it begins at the number of threads and each takes off one, so all of them add
  // at the same time instead of the first finishing before the last has started. If the two
  // numbers differed, the threads could spin for ever.
  std::atomic<int> waiting{c.threads};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < c.adds_per_thread; ++i) {
        stats.add(interval_of(t, i, c.adds_per_thread));
      }
    });
  }
  // The joins come before any reading, so that each add has finished and is visible to this
  // thread.
  for (std::thread& thread : threads) thread.join();

  // The same intervals are built again in one thread. Their order differs from the order in which
  // they were added, which must not change any statistic.
  std::vector<cpu_times> all;
  for (int t = 0; t < c.threads; ++t) {
    for (int i = 0; i < c.adds_per_thread; ++i) {
      all.push_back(interval_of(t, i, c.adds_per_thread));
    }
  }
  expect_statistics(stats, two_pass(all));
}

// More threads than the shards they add to share them.
const threads_case threads_cases[] = {{"Sixteen", 16, 100'000},
                                      {"TwoHundred", 200, 1'000}};

INSTANTIATE_TEST_SUITE_P(Threads, TimerStatsThreads, testing::ValuesIn(threads_cases),
                         [](const auto& info) { return info.param.name; });

TEST(TimerStatsThreads, ReadersSeeTheCountOnlyRise) {
  constexpr int writers = 8;
  constexpr int adds_per_writer = 20'000;
  timer_stats stats("region");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t seen = 0;
    // The reader runs for as long as the writers do, since `done` is set only after they have been
    // joined.
    while (!done.load()) {
      const std::uint64_t now = stats.count();
      // A reading may miss adds still under way, but it may not fall below an earlier one.
      EXPECT_GE(now, seen);
      seen = now;
      // The text itself is not checked; printing makes the reader go through the other statistics
      // while they change.
      std::ostringstream line;
      line << stats;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < adds_per_writer; ++i) stats.add({1, 1, 1});
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The order matters: the writers are joined first so the reader overlaps all their work, and the
  // flag is set before reader.join(), which would otherwise wait for ever.
  done = true;
  reader.join();
  // 8 * 20'000 intervals of 1 ns make 160'000 in each field, so a single lost add would show.
  EXPECT_EQ(stats.total(),
            (cpu_times{writers * adds_per_writer, writers * adds_per_writer,
                       writers * adds_per_writer}));
}

}  // namespace
