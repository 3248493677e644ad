/*
 * Checks the text that format() and format_into() make from a cpu_times record, a number of places
 * and a format string with the directives %w, %u, %s, %t and %p. One table of cases runs through
 * both functions, so the returned string and the filled buffer are held to the same bytes. Since
 * the output follows the global locale, most tests sit on a fixture that installs the classic
 * locale and puts the earlier one back. Others cover the choice of overload, a locale with its own
 * punctuation, a facet that throws, and a sweep of extreme records against a reference formatter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "reference_report.hpp"
#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::format;

// The usual record of these tests. Its CPU time is 0.999999999 s, so it shows as 1.000000 at six
// places but in full at nine.
const cpu_times A{1'234'567'891, 987'654'321, 12'345'678};
using tarkel::timer::default_format;

// Results depend on the global locale, as the string stream that formats takes it.
class ClassicLocale : public testing::Test {
 protected:
  // std::locale::global() returns the locale it replaces, so one call both installs the classic
  // locale and saves the former. A test may set another global locale in its body, as TearDown()
  // restores the saved one in any case.
  void SetUp() override { previous_ = std::locale::global(std::locale::classic()); }
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

struct format_case {
  const char* name;
  friend void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }
  cpu_times times;
  short places;
  // A std::string and not a character pointer, because some cases hold a NUL in the middle and
  // need their full length kept.
  std::string format;
  std::string expected;
};

// The fixture already brings in testing::Test through ClassicLocale, so only the parameter
// interface is added; TestWithParam would bring in a second Test base.
class Format : public ClassicLocale, public testing::WithParamInterface<format_case> {};

TEST_P(Format, WritesTheReportLanguage) {
  const format_case& c = GetParam();
  EXPECT_EQ(format(c.times, c.places, c.format), c.expected);
}

// format_into() writes the same bytes into a buffer that holds them exactly, and nothing
// into one a byte short.
TEST_P(Format, WritesTheSameIntoABuffer) {
  const format_case& c = GetParam();
  // Sized to the expected text with no spare byte, so the call succeeds only if it needs no room
  // for a terminator. The return value is the end of the written text, here the end of the buffer.
  std::string buffer(c.expected.size(), '#');
  char* const begin = buffer.data();
  EXPECT_EQ(tarkel::timer::format_into(begin, begin + buffer.size(), c.times, c.places,
                                       c.format),
            begin + buffer.size());
  EXPECT_EQ(buffer, c.expected);
  // An empty text has no buffer one byte shorter, and size() - 1 would wrap around to a huge
  // length.
  if (c.expected.empty()) return;
  std::string short_buffer(c.expected.size() - 1, '#');
  EXPECT_EQ(tarkel::timer::format_into(short_buffer.data(),
                                       short_buffer.data() + short_buffer.size(), c.times,
                                       c.places, c.format),
            nullptr);
  // The fill characters must all survive: a text that does not fit is refused as a whole, not cut
  // off.
  EXPECT_EQ(short_buffer, std::string(c.expected.size() - 1, '#'));
}

// A view of a format ends where the view ends, or at a NUL before.
TEST_F(ClassicLocale, FormatIntoReadsAViewUpToItsEndOrItsNul) {
  // The explicit length of 8 keeps the NUL at index 5 and the %u behind it. The first view stops
  // after "%w|" although the string goes on, and the second runs over all 8 bytes but ends at the
  // NUL.
  const std::string formats("%w|%t\0%u", 8);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view(formats).substr(0, 3), "1.235|"},
      {formats, "1.235|1.000"},
  };
  for (const auto& [view, expected] : cases) {
    char buffer[64];
    const char* const end =
        tarkel::timer::format_into(buffer, buffer + sizeof buffer, A, 3, view);
    // The text is measured by the returned end, as no terminator is written for it.
    EXPECT_EQ(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), expected);
  }
}

// Ends in a newline, which the default format contains, unlike the line written by the stream
// inserter.
const std::string places_6 =
    " 1.234568s wall, 0.987654s user + 0.012346s system = 1.000000s CPU (81.0%)\n";
const std::string places_9 =
    " 1.234567891s wall, 0.987654321s user + 0.012345678s system = 0.999999999s CPU "
    "(81.0%)\n";

// The percentage comes from the record, not from the printed digits: at 0 places the line reads 1s
// of 1s and still says 81.0%. It needs at least 1'000'000 ns of wall time and of user + system, so
// {999'999, 600'000, 400'000} prints 0.001/0.001 but n/a. That sum is exact here, where cpu_time()
// would wrap: twice INT64_MAX prints as 18446744073.709553. In scanning, a % that starts no
// directive is copied and the next character is looked at afresh, so "%%w" gives "%1.234568".
const format_case format_cases[] = {
    // Decimal places and their normalisation.
    {"Places6", A, 6, default_format, places_6},
    {"Places3", A, 3, default_format,
     " 1.235s wall, 0.988s user + 0.012s system = 1.000s CPU (81.0%)\n"},
    {"Places0", A, 0, default_format, " 1s wall, 1s user + 0s system = 1s CPU (81.0%)\n"},
    {"Places9", A, 9, default_format, places_9},
    {"NegativePlacesMean6", A, -1, default_format, places_6},
    {"LowestPlacesMean6", A, std::numeric_limits<short>::min(), default_format, places_6},
    {"PlacesAbove9Mean9", A, 12, default_format, places_9},
    {"HighestPlacesMean9", A, std::numeric_limits<short>::max(), default_format,
     places_9},
    {"WholeSeconds",
     {2'500'000'000, 1'750'000'000, 250'000'000},
     6,
     default_format,
     " 2.500000s wall, 1.750000s user + 0.250000s system = 2.000000s CPU (80.0%)\n"},

    // The percentage is available from exactly one millisecond of each.
    {"ExactlyOneMillisecond", {1'000'000, 600'000, 400'000}, 6, "%p", "100.0"},
    {"WallUnderOneMillisecond", {999'999, 600'000, 400'000}, 6, "%p", "n/a"},
    {"ProcessorUnderOneMillisecond", {1'000'000, 599'999, 400'000}, 6, "%p", "n/a"},
    {"SplitProcessorTime", {1'000'000, 999'999, 1}, 6, "%p", "100.0"},
    {"ThresholdIsOnTheRecordNotTheText",
     {999'999, 600'000, 400'000},
     3,
     "%t/%w (%p)",
     "0.001/0.001 (n/a)"},
    {"NoProcessorTime",
     {2'000'000'000, 0, 0},
     6,
     default_format,
     " 2.000000s wall, 0.000000s user + 0.000000s system = 0.000000s CPU (n/a%)\n"},
    {"AllZero",
     {0, 0, 0},
     6,
     default_format,
     " 0.000000s wall, 0.000000s user + 0.000000s system = 0.000000s CPU (n/a%)\n"},
    {"ProcessorTimeUnavailable",
     {5'000'000'000, -1, -1},
     6,
     default_format,
     " 5.000000s wall, -0.000000s user + -0.000000s system = -0.000000s CPU (n/a%)\n"},
    {"NoUpperBound", {1'000'000'000, 3'000'000'000, 1'000'000'000}, 6, "%p", "400.0"},
    {"PercentageRoundsToOneDigit", {1'234'567'891, 1'234'000'000, 0}, 6, "%p", "100.0"},
    {"PercentageThird", {3'000'000'000, 1'000'000'000, 0}, 6, "%p", "33.3"},
    {"SamePercentageAtEveryDirective", A, 6, "%p %p", "81.0 81.0"},
    {"PlacesComeBackAfterThePercentage", A, 6, "%p %w", "81.0 1.234568"},

    // Scanning.
    {"PercentBeforePercent", A, 6, "%%w", "%1.234568"},
    {"PercentBeforeOtherLetter", A, 6, "%x%w", "%x1.234568"},
    {"UpperCaseIsLiteral", A, 6, "%W", "%W"},
    {"DoublePercentIsTwo", A, 6, "100%%", "100%%"},
    {"TrailingPercent", A, 6, "%w%", "1.234568%"},
    {"LonePercent", A, 6, "%", "%"},
    {"PlainText", A, 6, "abc", "abc"},
    {"DirectiveThenLetter", A, 6, "%ws", "1.234568s"},
    {"EveryDirective", A, 3, "%w|%u|%s|%t|%p", "1.235|0.988|0.012|1.000|81.0"},
    {"MultiByteTextPasses", A, 1, "\xE2\x8F\xB1 %w", "\xE2\x8F\xB1 1.2"},
    {"EmptyFormat", A, 6, "", ""},
    {"NulEndsTheFormat", A, 6, std::string("%w\0%u", 5), "1.234568"},
    {"PercentBeforeNul", A, 6, std::string("%\0w", 3), "%"},

    // Sums beyond 64 bits are exact.
    {"HighestSum",
     {1'000'000'000, INT64_MAX, INT64_MAX},
     6,
     "%t %p",
     "18446744073.709553 1844674407371.0"},
    {"LowestSum",
     {1'000'000'000, INT64_MIN, INT64_MIN},
     6,
     "%t %p",
     "-18446744073.709553 n/a"},
    {"ExtremeFields",
     {INT64_MIN, INT64_MAX, INT64_MIN},
     6,
     "%w %u %s %t %p",
     "-9223372036.854776 9223372036.854776 -9223372036.854776 -0.000000 n/a"},

    // The same record gives the same text on every target: fields beyond 2^53 ns, sums
    // beyond 64 bits and ties of the rounding, where x87 doubles round twice.
    {"TieOfTheRounding", {1'239'715'872'431'500, 0, 0}, 6, "%w", "1239715.872432"},
    {"NegativeTieOfTheRounding",
     {-1'239'715'872'431'500, 0, 0},
     6,
     "%w",
     "-1239715.872432"},
    {"FieldBeyond2To53",
     {5'612'272'650'665'802, -7'041'752'926'356'178'528, -3'923'524'555'350'522'079},
     6,
     "%w %u %t",
     "5612272.650666 -7041752926.356179 -10965277481.706701"},
    {"LargeSum",
     {2'156'999'614'893'337, 5'639'281'515'270'118'516, 484'827'753'861'356'996},
     7,
     "%u %t %p",
     "5639281515.2701187 6124109269.1314764 283918.0"},
    {"SumBeyond64Bits",
     {167'491'174, 9'223'364'710'058'823'956, 9'223'369'020'017'623'963},
     6,
     "%u %t %p",
     "9223364710.058825 18446733730.076450 11013555693434.0"},
    {"FieldsAt9PlacesBeyond2To53",
     {12'035'673'418, 9'223'359'190'984'063'436, 9'223'360'132'744'813'752},
     9,
     "%u %t",
     "9223359190.984062195 18446719323.728878021"},
};

// Each case runs twice, once through format() and once through format_into().
INSTANTIATE_TEST_SUITE_P(Cases, Format, testing::ValuesIn(format_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClassicLocale, DefaultFormatIsTheDefaultLine) {
  EXPECT_EQ(format(A, 6), places_6);
  // With no further argument the call falls back to six places and the default format.
  EXPECT_EQ(format(A), places_6);
}

// Whether format(record, argument) names exactly one overload.
template <typename Argument, typename = void>
constexpr bool formats_with = false;
// Chosen only when the call in decltype is well formed. An ambiguous call is a substitution
// failure, not an error, so the primary template answers false and the assertions below can report
// it.
template <typename Argument>
constexpr bool
    formats_with<Argument, std::void_t<decltype(format(std::declval<const cpu_times&>(),
                                                       std::declval<Argument>()))>> =
        true;
// An int matters as much as a short, because a plain number such as 3 is an int while the record's
// places are given as short elsewhere.
static_assert(formats_with<int>);
static_assert(formats_with<short>);
static_assert(formats_with<const char*>);
static_assert(formats_with<std::string>);

// Each short call reaches the overload it names: a number is the places, text is the
// format, and a literal 0, a null pointer constant too, is the places.
struct overload_case {
  const char* name;
  friend void PrintTo(const overload_case& c, std::ostream* os) { *os << c.name; }
  // Each case carries its whole call. A literal 0 is a null pointer constant only where it is
  // written, so passing it in as a parameter would turn it into an ordinary int and no longer test
  // the overload choice.
  std::string (*call)(const cpu_times&);
  std::string expected;
};

class FormatOverload : public ClassicLocale,
                       public testing::WithParamInterface<overload_case> {};

// The expected texts show which default was filled in: six places for the calls that give only a
// format, and the default line for those that give only the places.
TEST_P(FormatOverload, TakesTheDefaultsItLeavesOut) {
  EXPECT_EQ(GetParam().call(A), GetParam().expected);
}

const overload_case overload_cases[] = {
    {"IntPlaces", [](const cpu_times& t) { return format(t, 3); },
     " 1.235s wall, 0.988s user + 0.012s system = 1.000s CPU (81.0%)\n"},
    {"ShortPlaces", [](const cpu_times& t) { return format(t, short(3)); },
     " 1.235s wall, 0.988s user + 0.012s system = 1.000s CPU (81.0%)\n"},
    {"Literal0", [](const cpu_times& t) { return format(t, 0); },
     " 1s wall, 1s user + 0s system = 1s CPU (81.0%)\n"},
    {"FormatWithDefaultPlaces", [](const cpu_times& t) { return format(t, "%w s\n"); },
     "1.234568 s\n"},
    {"StringFormatWithDefaultPlaces",
     [](const cpu_times& t) { return format(t, std::string("%t|%p")); }, "1.000000|81.0"},
};

INSTANTIATE_TEST_SUITE_P(Calls, FormatOverload, testing::ValuesIn(overload_cases),
                         [](const auto& info) { return info.param.name; });

TEST(FormatLocale, FollowsTheGlobalLocale) {
  // This test does not use the fixture, so it saves and restores the global locale itself. The
  // text is made while the new locale is in force and compared only after the old one is back.
  const std::locale previous =
      std::locale::global(tarkel_test::with_numpunct<tarkel_test::comma_decimals>());
  const std::string text = format({1'234'567'891'000, 987'654'321, 12'345'678}, 3);
  std::locale::global(previous);
  // The locale's point is a comma and its separator a dot. 1234.567891 s at three places therefore
  // reads 1.234,568, and the percentage, about 0.08, reads 0,1.
  EXPECT_EQ(text, " 1.234,568s wall, 0,988s user + 0,012s system = 1,000s CPU (0,1%)\n");
}

// A type of its own, so that no other exception can satisfy the expectation.
struct facet_broke {};

// Replaces the num_put overload for double, the one a stream calls to insert a double.
struct throwing_num_put : std::num_put<char> {
  iter_type do_put(iter_type, std::ios_base&, char, double) const override {
    throw facet_broke();
  }
};

// A number facet of the global locale that throws ends format() with its exception.
TEST_F(ClassicLocale, PassesAThrowingNumberFacetsExceptionOn) {
  // The locale owns the facet, which was created with the default reference count, and deletes it
  // with the last locale that holds it. No delete is needed here, and TearDown() takes this locale
  // out of use again.
  std::locale::global(std::locale(std::locale::classic(), new throwing_num_put));
  EXPECT_THROW(format(A, 6), facet_broke);
}

// Every combination of extreme fields formats as the reference does; the
// undefined-behaviour sanitizer build turns any overflow on the way into a failure.
TEST_F(ClassicLocale, EveryExtremeRecordFormatsAsTheReference) {
  // Besides both ends of the range and zero, the list has -1, the mark of an unavailable time, and
  // 1'000'000, the smallest time for which a percentage is given. Three fields of five values at
  // three settings of places make 375 comparisons.
  const std::int64_t extremes[] = {INT64_MIN, -1, 0, 1'000'000, INT64_MAX};
  for (const std::int64_t wall : extremes) {
    for (const std::int64_t user : extremes) {
      for (const std::int64_t system : extremes) {
        for (const short places : {0, 6, 9}) {
          const cpu_times record{wall, user, system};
          // The expected text is computed by the reference for each record instead of being
          // listed. The record and the places are streamed into the message, as a failure in the
          // loops could not otherwise be traced to its values.
          EXPECT_EQ(format(record, places),
                    tarkel_test::reference_format(record, places, default_format))
              << wall << ' ' << user << ' ' << system << " at " << places;
        }
      }
    }
  }
}

}  // namespace
