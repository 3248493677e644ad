// The decimal writer on its own: seconds from nanosecond counts, and doubles, at the
// places and magnitudes where its paths part, against printf's "%.*f".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "decimal.hpp"

namespace {

using tarkel::timer::detail::decimal_room;

struct seconds_case {
  const char* name;
  friend void PrintTo(const seconds_case& c, std::ostream* os) { *os << c.name; }
  // Unsigned, so the table can reach UINT64_MAX; signs play no part at this level.
  std::uint64_t nanoseconds;
  int places;
  std::string expected;  // printf("%.*f", places, nanoseconds / 1e9)
};

class Seconds : public testing::TestWithParam<seconds_case> {};

TEST_P(Seconds, PrintAsTheirDoubleDoes) {
  const seconds_case& c = GetParam();
  char text[decimal_room];
  const char* end = tarkel::timer::detail::write_seconds(text, c.nanoseconds, c.places);
  // The length comes from the returned end pointer, so the test does not depend on a terminating
  // NUL.
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), c.expected);
}

// Digits follow the double nearest to the seconds, not the decimal count. 4194304.0000005 looks
// like a tie at six places, but doubles there lie 2^-30 apart and the nearest one is slightly
// higher, so it rounds up to .000001. UINT64_MAX nanoseconds are 18446744073.709551615 s, yet nine
// places print .709552765. Real ties such as 2.5 and 3.5 go to the even neighbour, 2 and 4.
const seconds_case seconds_cases[] = {
    {"Zero", 0, 6, "0.000000"},
    {"NoPlaces", 1'234'567'891, 0, "1"},
    {"EveryNanosecond", 1'234'567'891, 9, "1.234567891"},
    {"TieToEvenDown", 2'500'000'000, 0, "2"},
    {"TieToEvenUp", 3'500'000'000, 0, "4"},
    {"TieDecidedByTheDouble", 1'500'000, 3, "0.002"},
    {"CarryIntoTheWholeSeconds", 9'999'999'999, 6, "10.000000"},
    {"FromTwoTo22Seconds", 4'194'304'000'000'500, 6, "4194304.000001"},
    {"BeyondTwoTo53Nanoseconds", 9'007'199'254'740'993, 9, "9007199.254740993"},
    {"LargestCount", UINT64_MAX, 9, "18446744073.709552765"},
    {"LargestCountNoPlaces", UINT64_MAX, 0, "18446744074"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Seconds, testing::ValuesIn(seconds_cases),
                         [](const auto& info) { return info.param.name; });

// The straight line of the classic digits: as write_seconds() writes, with the
// locale's point, or nothing where write_seconds() or the locale's separators decide.
struct plain_case {
  const char* name;
  friend void PrintTo(const plain_case& c, std::ostream* os) { *os << c.name; }
  std::uint64_t nanoseconds;
  int places;
  char point;
  // Exclusive upper limit for the whole seconds, applied after rounding.
  std::uint64_t whole_below;
  const char* expected;  // null where it declines
};

class PlainSeconds : public testing::TestWithParam<plain_case> {};

TEST_P(PlainSeconds, WriteAsWriteSecondsDoesOrDecline) {
  const plain_case& c = GetParam();
  char text[decimal_room];
  const char* end = tarkel::timer::detail::write_plain_seconds(
      text, c.nanoseconds, c.places, c.point, c.whole_below);
  // A null return is how the function declines, and there is then no text to compare.
  if (c.expected == nullptr) {
    EXPECT_EQ(end, nullptr);
    return;
  }
  // Fatal on purpose: with a null end the length computed below would be meaningless.
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), c.expected);
}

const plain_case plain_cases[] = {
    {"ThreePlaces", 1'234'567'891, 3, '.', 1000, "1.235"},
    {"LocalePoint", 1'234'567'891, 6, ',', 1000, "1,234568"},
    {"NoPlaces", 1'500'000'001, 0, '.', 1000, "2"},
    {"EveryNanosecond", 1'234'567'891, 9, '.', 1000, "1.234567891"},
    {"CarryIntoTheWholeSeconds", 9'999'999'999, 6, '.', 1000, "10.000000"},
    {"ThreeDigitSeconds", 999'000'600'000, 3, '.', 1000, "999.001"},
    {"TieLeftToTheDouble", 2'500'000'000, 0, '.', 1000, nullptr},
    {"SecondsFromTheLimit", 1'000'000'000'000, 3, '.', 1000, nullptr},
    {"CarryToTheLimit", 9'999'999'999, 6, '.', 10, nullptr},
    {"FarSeconds", 4'194'304'000'000'000, 3, '.', 1000, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlainSeconds, testing::ValuesIn(plain_cases),
                         [](const auto& info) { return info.param.name; });

struct rounded_case {
  const char* name;
  friend void PrintTo(const rounded_case& c, std::ostream* os) { *os << c.name; }
  double value;
  int places;
  std::string expected;  // printf("%.*f", places, value)
};

class Rounded : public testing::TestWithParam<rounded_case> {};

TEST_P(Rounded, PrintsAsPrintfDoes) {
  const rounded_case& c = GetParam();
  char text[decimal_room];
  const char* end = tarkel::timer::detail::write_rounded(text, c.value, c.places);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), c.expected);
}

// What counts is the stored double. 0.25 is exact, so it is a true tie and goes to the even digit,
// 0.2; the double for 0.35 lies just below it and gives 0.3. The halves at 2^22 are exact as well
// and go to 4194304 and 4194306.
const rounded_case rounded_cases[] = {
    {"ExactTieToEven", 0.25, 1, "0.2"},
    {"BelowItsDecimal", 0.35, 1, "0.3"},
    {"SmallestAtOnePlace", 0x1p-7, 1, "0.0"},
    {"Percentage", 81.04999, 1, "81.0"},
    {"TieToEvenDownAtTwoTo22", 4'194'304.5, 0, "4194304"},
    {"TieToEvenUpAtTwoTo22", 4'194'305.5, 0, "4194306"},
    {"LargestAtNinePlaces", 18'446'744'073.709552765, 9, "18446744073.709552765"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Rounded, testing::ValuesIn(rounded_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
