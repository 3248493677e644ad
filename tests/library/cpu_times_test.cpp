/*
 * Checks the cpu_times record by itself, without a timer: its conversions to std::chrono
 * durations, its field-by-field arithmetic, its comparison and its text output. Two tables feed
 * the duration and arithmetic tests, with values at both ends of the 64-bit range, where results
 * wrap, and with -1, which marks a time as unavailable. The output tests share one record and its
 * expected line, which must come out the same through std::cout and, where {fmt} is built in,
 * through fmt::streamed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "captured_cout.hpp"
#include "tarkel/timer.hpp"

#if defined(TARKEL_TEST_FMT)
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#endif

namespace {

using std::chrono::nanoseconds;
using tarkel::timer::cpu_times;

constexpr std::int64_t top = INT64_MAX;
constexpr std::int64_t bottom = INT64_MIN;

// The accessors and the operators are usable in constant expressions.
static_assert(cpu_times{1, 2, 3}.cpu_time() == nanoseconds(5));
static_assert(cpu_times{1, 2, 3} + cpu_times{1, 1, 1} == cpu_times{2, 3, 4});
// The operators promise not to throw, which fits arithmetic that wraps instead of reporting
// overflow.
static_assert(noexcept(cpu_times{} - cpu_times{}));

struct duration_case {
  const char* name;
  friend void PrintTo(const duration_case& c, std::ostream* os) { *os << c.name; }
  cpu_times times;
  // The cpu value is stated separately because it is not always user + system: it is -1 as soon as
  // either of them is -1.
  nanoseconds wall, user, system, cpu;
};

class Durations : public testing::TestWithParam<duration_case> {};

TEST_P(Durations, AreTheFieldsInNanoseconds) {
  const duration_case& c = GetParam();
  EXPECT_EQ(c.times.wall_time(), c.wall);
  EXPECT_EQ(c.times.user_time(), c.user);
  EXPECT_EQ(c.times.system_time(), c.system);
  EXPECT_EQ(c.times.cpu_time(), c.cpu);
}

// Only the exact value -1 means unavailable. {5, -1, 7} has a CPU time of -1 and not 6, while the
// negative fields -2 and -5 are added as usual to -7. Sums outside the range wrap: top + 1 becomes
// bottom, and bottom - 2 becomes top - 1.
const duration_case duration_cases[] = {
    {"Measured",
     {1'234'567'891, 987'654'321, 12'345'678},
     nanoseconds(1'234'567'891),
     nanoseconds(987'654'321),
     nanoseconds(12'345'678),
     nanoseconds(999'999'999)},
    {"Unavailable",
     {5, -1, -1},
     nanoseconds(5),
     nanoseconds(-1),
     nanoseconds(-1),
     nanoseconds(-1)},
    {"OnlyUserUnavailable",
     {5, -1, 7},
     nanoseconds(5),
     nanoseconds(-1),
     nanoseconds(7),
     nanoseconds(-1)},
    {"OnlySystemUnavailable",
     {5, 7, -1},
     nanoseconds(5),
     nanoseconds(7),
     nanoseconds(-1),
     nanoseconds(-1)},
    {"NegativeDifferences",
     {-3, -2, -5},
     nanoseconds(-3),
     nanoseconds(-2),
     nanoseconds(-5),
     nanoseconds(-7)},
    {"CpuTimeWrapsPastTheTop",
     {0, top, 1},
     nanoseconds(0),
     nanoseconds(top),
     nanoseconds(1),
     nanoseconds(bottom)},
    {"CpuTimeWrapsPastTheBottom",
     {0, bottom, -2},
     nanoseconds(0),
     nanoseconds(bottom),
     nanoseconds(-2),
     nanoseconds(top - 1)},
};

INSTANTIATE_TEST_SUITE_P(Records, Durations, testing::ValuesIn(duration_cases),
                         [](const auto& info) { return info.param.name; });

struct arithmetic_case {
  const char* name;
  friend void PrintTo(const arithmetic_case& c, std::ostream* os) { *os << c.name; }
  cpu_times a, b, sum, difference;
};

class Arithmetic : public testing::TestWithParam<arithmetic_case> {};

// Besides the values, the compound operators must return the very object they changed. Subtracting
// b again has to give back a even after the sum wrapped, since wrapping addition and subtraction
// undo each other.
TEST_P(Arithmetic, GoesFieldByFieldAndWraps) {
  const arithmetic_case& c = GetParam();
  EXPECT_EQ(c.a + c.b, c.sum);
  EXPECT_EQ(c.a - c.b, c.difference);
  cpu_times total = c.a;
  EXPECT_EQ(&(total += c.b), &total);
  EXPECT_EQ(total, c.sum);
  EXPECT_EQ(&(total -= c.b), &total);
  EXPECT_EQ(total, c.a);
}

// The wrapped results follow from arithmetic modulo 2^64: bottom + top is -1, and bottom - top is
// 1. Likewise (bottom + 4) - (top - 5) is 1 + 9 = 10, the true distance between the two readings.
const arithmetic_case arithmetic_cases[] = {
    {"EachFieldApart", {100, 20, 3}, {10, 2, 1}, {110, 22, 4}, {90, 18, 2}},
    {"WrapsAtTheTop",
     {top, top, 0},
     {1, 2, 0},
     {bottom, bottom + 1, 0},
     {top - 1, top - 2, 0}},
    {"WrapsAtTheBottom",
     {bottom, 0, bottom},
     {1, 0, top},
     {bottom + 1, 0, -1},
     {top, 0, 1}},
    // The difference of two readings across the top is still the interval between.
    {"IntervalAcrossTheTop", {bottom + 4, 5, 5}, {top - 5, 0, 0}, {-2, 5, 5}, {10, 5, 5}},
    // An unavailable -1 takes part like any other value.
    {"UnavailableTakesPart", {10, -1, -1}, {5, 3, 4}, {15, 2, 3}, {5, -4, -5}},
};

INSTANTIATE_TEST_SUITE_P(Records, Arithmetic, testing::ValuesIn(arithmetic_cases),
                         [](const auto& info) { return info.param.name; });

TEST(Equality, TellsApartRecordsThatDifferInAnyOneField) {
  const cpu_times record{1, 2, 3};
  // Each record differs from the first in one field only, so a comparison that left out a field
  // would find one of them equal.
  const cpu_times others[] = {{0, 2, 3}, {1, 0, 3}, {1, 2, 0}};
  EXPECT_TRUE(record == cpu_times({1, 2, 3}));
  EXPECT_FALSE(record != cpu_times({1, 2, 3}));
  for (const cpu_times& other : others) {
    EXPECT_FALSE(record == other);
    EXPECT_TRUE(record != other);
  }
}

const cpu_times measured{1'234'567'891, 987'654'321, 12'345'678};
// Six places round the record: 0.012345678 becomes 0.012346 and the CPU time 0.999999999 becomes
// 1.000000. The percentage is 0.999999999 / 1.234567891, or 81.0.
const std::string measured_line =
    " 1.234568s wall, 0.987654s user + 0.012346s system = 1.000000s CPU (81.0%)";

using CoutInsertion = CapturedCout;

TEST_F(CoutInsertion, WritesTheDefaultLineWithoutItsEnd) {
  // The line breaks come from the test, as the inserter writes none. A time of -1 ns rounds to
  // zero at six places but keeps its sign, hence -0.000000.
  std::cout << measured << '\n' << cpu_times{5, -1, -1} << '\n';
  EXPECT_EQ(cout_text(), measured_line +
                             "\n 0.000000s wall, -0.000000s user + -0.000000s system = "
                             "-0.000000s CPU (n/a%)\n");
}

TEST_F(CoutInsertion, LeavesTheStreamsFormattingAsItWas) {
  // The record must ignore these settings and still be written in fixed notation with six places.
  // The 0.5 after it must obey them, which gives 5.00e-01.
  std::cout.precision(2);
  std::cout.setf(std::ios_base::scientific, std::ios_base::floatfield);
  std::cout << measured << ' ' << 0.5;
  EXPECT_EQ(cout_text(), measured_line + " 5.00e-01");
}

TEST(FmtStreamed, PrintsTheDefaultLineAndTheDurations) {
#if defined(TARKEL_TEST_FMT)
  EXPECT_EQ(fmt::format("{}", fmt::streamed(measured)), measured_line);
  EXPECT_EQ(fmt::format("{} {}", measured.wall_time(), measured.cpu_time()),
            "1234567891ns 999999999ns");
#else
  // Reports the test as skipped, so that a build without {fmt} does not pass for one that checked
  // it.
  GTEST_SKIP() << "{fmt} is not installed";
#endif
}

}  // namespace
