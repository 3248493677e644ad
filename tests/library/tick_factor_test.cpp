// The tick factor is cached for the life of the process, so CTest runs each case of
// this file in a process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cpu_times_io.hpp"
#include "fake_platform.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;
using tarkel_test::clock_tick_queries;
using tarkel_test::failed_sample_at;
using tarkel_test::sample_at;
using tarkel_test::scripted_platform;

class FreshProcess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(clock_tick_queries(), 0) << "run each case in a process of its own";
  }
};

struct rate_case {
  const char* name;
  friend void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }
  long ticks_per_second;
  cpu_times expected;  // from ticks user 12 + 5 (children), system 3 + 1 (children)
};

class TickRate : public FreshProcess, public testing::WithParamInterface<rate_case> {};

TEST_P(TickRate, ScalesTicksByTheWholeNanosecondsPerTick) {
  const rate_case& c = GetParam();
  const scripted_platform platform(
      {sample_at(0, 0, 0), sample_at(123'456'789, 12, 3, 5, 1), sample_at(0, 0, 0),
       sample_at(1, 12, 3, 5, 1)},
      c.ticks_per_second);
  EXPECT_EQ(cpu_timer().elapsed(), c.expected);
  // The factor is worked out once and kept.
  cpu_timer().elapsed();
  EXPECT_EQ(clock_tick_queries(), 1);
}

// An unusable rate makes every reading -1, so an interval between two of them is 0.
const rate_case rate_cases[] = {
    {"Hundred", 100, {123'456'789, 170'000'000, 40'000'000}},
    {"PowerOfTwo", 128, {123'456'789, 132'812'500, 31'250'000}},
    {"Sixty", 60, {123'456'789, 283'333'322, 66'666'664}},
    {"RoundsDown", 1'024, {123'456'789, 16'601'554, 3'906'248}},
    {"Three", 3, {123'456'789, 5'666'666'661, 1'333'333'332}},
    {"OneNanosecond", 1'000'000'000, {123'456'789, 17, 4}},
    {"FinerThanANanosecond", 1'000'000'001, {123'456'789, 0, 0}},
    {"Zero", 0, {123'456'789, 0, 0}},
    {"Failure", -1, {123'456'789, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Rates, TickRate, testing::ValuesIn(rate_cases),
                         [](const auto& info) { return info.param.name; });

// A failed reading is -1 with a real factor, which shows against a good reading.
TEST_F(FreshProcess, FailedFirstTimesLeavesTheFactorToTheNextSample) {
  const scripted_platform platform({failed_sample_at(1000), sample_at(1500, 450, 60)},
                                   100);
  cpu_timer timer;
  EXPECT_EQ(clock_tick_queries(), 0);
  timer.stop();
  EXPECT_EQ(clock_tick_queries(), 1);
  EXPECT_EQ(timer.elapsed(), (cpu_times{500, 4'500'000'001, 600'000'001}));
}

TEST_F(FreshProcess, UnusableRateIsNeverAskedAgain) {
  const scripted_platform platform(
      {sample_at(0, 0, 0), sample_at(10, 5, 5), sample_at(20, 7, 7), sample_at(30, 9, 9)},
      0);
  cpu_timer timer;
  timer.stop();
  timer.resume();
  timer.stop();
  EXPECT_EQ(timer.elapsed(), (cpu_times{20, 0, 0}));
  EXPECT_EQ(clock_tick_queries(), 1);
}

// Readings past the top of a range wrap, and the interval across the top is still
// right; the undefined-behaviour sanitizer build fails on any signed overflow.
struct wrap_case {
  const char* name;
  friend void PrintTo(const wrap_case& c, std::ostream* os) { *os << c.name; }
  long ticks_per_second;
  tarkel_test::scripted_sample start;
  tarkel_test::scripted_sample end;
  cpu_times expected;
  bool needs_64_bit_ticks = false;
};

class WrapAround : public FreshProcess, public testing::WithParamInterface<wrap_case> {};

TEST_P(WrapAround, IntervalsAcrossTheTopOfTheRange) {
  const wrap_case& c = GetParam();
  if (c.needs_64_bit_ticks && sizeof(clock_t) < sizeof(std::int64_t)) {
    GTEST_SKIP() << "a 32-bit clock_t never counts this many ticks";
  }
  const scripted_platform platform({c.start, c.end}, c.ticks_per_second);
  EXPECT_EQ(cpu_timer().elapsed(), c.expected);
}

// A count as times() hands it over: where clock_t has 32 bits, the count's low 32 bits,
// negative from 2^31 on.
constexpr clock_t ticks(std::int64_t count) { return static_cast<clock_t>(count); }

constexpr clock_t most_ticks = std::numeric_limits<clock_t>::max();

// 2^63 ns is 922,337,203,685.4 ticks of 10 ms.
const wrap_case wrap_cases[] = {
    {"TickProducts",
     100,
     sample_at(0, ticks(922'337'203'680), ticks(922'337'203'600), 0, 80),
     sample_at(0, ticks(922'337'203'690), ticks(922'337'203'600), 0, 95),
     {0, 100'000'000, 150'000'000},
     true},
    {"TickSums",
     1'000'000'000,
     sample_at(0, most_ticks - 2, 0, 1),
     sample_at(0, most_ticks, 0, 2),
     {0, 3, 0}},
    {"Clock",
     100,
     sample_at(INT64_MAX - 5, 0, 0),
     sample_at(INT64_MIN + 4, 0, 0),
     {10, 0, 0}},
    // 100 ticks across 2^31 are 100 ticks also where a 32-bit clock_t reads the later
    // count as negative.
    {"TicksPastTwoToThe31",
     100,
     sample_at(0, ticks(2'147'483'598), 0),
     sample_at(0, ticks(2'147'483'698), 0),
     {0, 1'000'000'000, 0}},
    {"ChildrenTicksPastTwoToThe31",
     100,
     sample_at(0, 0, 7, 0, ticks(2'147'483'598)),
     sample_at(0, 0, 7, 0, ticks(2'147'483'698)),
     {0, 0, 1'000'000'000}},
};

INSTANTIATE_TEST_SUITE_P(Readings, WrapAround, testing::ValuesIn(wrap_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
