// report() and format() against the plain reference of the report language, over
// random records, places, formats and stream states.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "failing_buffer.hpp"
#include "fake_platform.hpp"
#include "reference_report.hpp"
#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_times;

using tarkel_test::failing_buffer;

// One destination stream's state before a report.
struct stream_state {
  std::ios_base::fmtflags flags;
  std::streamsize precision;
  std::streamsize width;
  char fill;
  const std::locale* locale;
  std::ios_base::iostate state;
  std::ios_base::iostate exceptions;
  std::size_t capacity;

  void apply_to(std::ostream& stream) const {
    stream.flags(flags);
    stream.precision(precision);
    stream.width(width);
    stream.fill(fill);
    stream.imbue(*locale);
    stream.clear(state);
    stream.exceptions(exceptions);
  }
};

// What a report left behind.
struct outcome {
  std::string text;
  std::ios_base::fmtflags flags;
  std::streamsize precision;
  std::streamsize width;
  char fill;
  std::ios_base::iostate state;
  bool threw;

  bool operator==(const outcome& o) const {
    return text == o.text && flags == o.flags && precision == o.precision &&
           width == o.width && fill == o.fill && state == o.state && threw == o.threw;
  }
  friend void PrintTo(const outcome& o, std::ostream* os) {
    *os << "text '" << o.text << "' flags " << std::hex << o.flags << std::dec
        << " precision " << o.precision << " width " << o.width << " fill '" << o.fill
        << "' state " << o.state << " threw " << o.threw;
  }
};

// What a report leaves in a stream in `state`: the reference's text as far as the
// buffer takes it, the flags, precision and fill as they were. A stream that takes
// output gets the text, and its width becomes 0; where the buffer takes less, badbit,
// which throws where it is enabled.
outcome expected_outcome(const stream_state& state, const std::string& text) {
  outcome expected{"",          state.flags, state.precision, state.width, state.fill,
                   state.state, false};
  if (state.state != std::ios_base::goodbit || text.empty()) return expected;
  expected.text = text.substr(0, state.capacity);
  expected.width = 0;
  if (expected.text.size() < text.size()) {
    expected.state = std::ios_base::badbit;
    expected.threw = (state.exceptions & std::ios_base::badbit) != 0;
  }
  return expected;
}

// The same for the reference's report of `record`, made on a good stream in `state`'s
// formatting, and so with its width and locale.
outcome expected_outcome(const stream_state& state, const cpu_times& record,
                         const std::string& format, short places) {
  std::ostringstream whole;
  stream_state{state.flags,
               state.precision,
               state.width,
               state.fill,
               state.locale,
               std::ios_base::goodbit,
               std::ios_base::goodbit,
               0}
      .apply_to(whole);
  tarkel_test::reference_report(record, whole, format, places);
  return expected_outcome(state, whole.str());
}

template <typename Report>
outcome run_report(std::ostream& stream, const failing_buffer& buffer, Report report) {
  bool threw = false;
  try {
    report();
  } catch (const std::ios_base::failure&) {
    threw = true;
  }
  return {buffer.text(),  stream.flags(), stream.precision(),
          stream.width(), stream.fill(),  stream.rdstate(),
          threw};
}

class random_cases {
 public:
  // Cases in every test locale, or in `locale` alone.
  random_cases() {
    for (const std::locale& locale : tarkel_test::test_locales())
      locales_.push_back(&locale);
  }
  explicit random_cases(const std::locale& locale) : locales_{&locale} {}

  cpu_times record() { return {field(), field(), field()}; }
  // Every count from -1 to 10, and now and then an extreme.
  short places() {
    if (between(0, 11) == 0) return between(0, 1) == 0 ? -32768 : 32767;
    return static_cast<short>(between(-1, 10));
  }
  std::string format() {
    static const char alphabet[] = "%%%%wustpxW a.\n";
    std::string text;
    const int length = between(0, 14);
    for (int i = 0; i < length; ++i) text += alphabet[between(0, sizeof alphabet - 2)];
    if (between(0, 20) == 0) text.insert(text.size() / 2, 1, '\0');
    return text;
  }
  stream_state state(std::size_t text_size) {
    const std::ios_base::fmtflags floatfields[] = {
        {}, std::ios_base::fixed, std::ios_base::scientific, std::ios_base::floatfield};
    const std::ios_base::fmtflags basefields[] = {
        std::ios_base::dec, std::ios_base::hex, std::ios_base::oct, {}};
    const std::ios_base::fmtflags adjustfields[] = {
        {}, std::ios_base::left, std::ios_base::right, std::ios_base::internal};
    const std::ios_base::fmtflags others[] = {
        std::ios_base::showpos,  std::ios_base::showpoint, std::ios_base::uppercase,
        std::ios_base::showbase, std::ios_base::boolalpha, std::ios_base::unitbuf};
    std::ios_base::fmtflags flags =
        pick(floatfields) | pick(basefields) | pick(adjustfields);
    for (const std::ios_base::fmtflags flag : others) {
      if (between(0, 3) == 0) flags |= flag;
    }
    const std::streamsize widths[] = {0, 0, 0, 1, 4, 12, 40};
    const char fills[] = {' ', '*', '0'};
    const std::ios_base::iostate states[] = {
        std::ios_base::goodbit, std::ios_base::goodbit, std::ios_base::goodbit,
        std::ios_base::goodbit, std::ios_base::failbit, std::ios_base::badbit,
        std::ios_base::eofbit};
    const std::ios_base::iostate masks[] = {
        std::ios_base::goodbit, std::ios_base::badbit, std::ios_base::failbit,
        std::ios_base::badbit | std::ios_base::failbit};
    const std::ios_base::iostate state = pick(states);
    const std::size_t capacity = between(0, 2) == 0
                                     ? static_cast<std::size_t>(between(0, text_size + 3))
                                     : std::size_t(-1);
    return {flags,     between(0, 20), pick(widths),         pick(fills),
            &locale(), state,          pick(masks) & ~state, capacity};
  }
  const std::locale& locale() {
    return *locales_[static_cast<std::size_t>(
        between(0, static_cast<long>(locales_.size()) - 1))];
  }

 private:
  std::int64_t field() {
    const std::int64_t extremes[] = {INT64_MIN, -1, 0, 999'999, 1'000'000, INT64_MAX};
    switch (between(0, 4)) {
      case 0:
        return pick(extremes);
      case 1:
        return static_cast<std::int64_t>(engine_());
      case 2:  // up to 10^7 s, where groups show
        return std::uniform_int_distribution<std::int64_t>(
            -10'000'000'000'000'000, 10'000'000'000'000'000)(engine_);
      default:
        return std::uniform_int_distribution<std::int64_t>(-2'000'000'000,
                                                           20'000'000'000)(engine_);
    }
  }
  long between(long low, long high) {
    return std::uniform_int_distribution<long>(low, high)(engine_);
  }
  template <typename T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[between(0, N - 1)];
  }

  std::vector<const std::locale*> locales_;
  std::mt19937_64 engine_{20261220};
};

constexpr int case_count = 20'000;

// Samples between which a timer measures `record`: the constructor's, the start and the
// end. Processor time counts down to 0 where it is negative, so that a 32-bit clock_t
// carries any field within 2^32 ticks; a 64-bit one, any field.
std::deque<tarkel_test::scripted_sample> samples_measuring(cpu_times record) {
  const auto ticks_before = [](std::int64_t field) {
    return static_cast<clock_t>(field < 0 ? 0 - static_cast<std::uint64_t>(field) : 0);
  };
  const auto ticks_after = [](std::int64_t field) {
    return static_cast<clock_t>(field < 0 ? 0 : field);
  };
  return {
      tarkel_test::sample_at(0, 0, 0),
      tarkel_test::sample_at(0, ticks_before(record.user), ticks_before(record.system)),
      tarkel_test::sample_at(record.wall, ticks_after(record.user),
                             ticks_after(record.system))};
}

// What a timer can measure: every record on a 64-bit clock_t, processor time within
// 2^32 ticks either way on a 32-bit one.
cpu_times measurable(cpu_times record) {
  if (sizeof(clock_t) < sizeof(std::int64_t)) {
    record.user %= std::int64_t{1} << 32;
    record.system %= std::int64_t{1} << 32;
  }
  return record;
}

// Swaps std::cout's buffer, and puts back everything a case changes.
class CoutReports : public testing::Test {
 protected:
  CoutReports() : previous_(std::cout.rdbuf()) { saved_.copyfmt(std::cout); }
  ~CoutReports() override {
    std::cout.exceptions(std::ios_base::goodbit);
    std::cout.copyfmt(saved_);
    std::cout.rdbuf(previous_);
  }

 private:
  std::streambuf* previous_;
  std::ios saved_{nullptr};
};

// Reports to std::cout, in the random cases' stream states, against the reference's.
void expect_reports_match(random_cases& random) {
  for (int i = 0; i < case_count; ++i) {
    const cpu_times record = measurable(random.record());
    const short places = random.places();
    const std::string format = random.format();
    const std::string text = tarkel_test::reference_format(record, places, format);
    const stream_state state = random.state(text.size());

    const outcome expected = expected_outcome(state, record, format, places);

    const tarkel_test::scripted_platform platform(samples_measuring(record));
    auto_cpu_timer timer(places, format);
    timer.stop();
    failing_buffer buffer(state.capacity);
    std::cout.rdbuf(&buffer);
    state.apply_to(std::cout);
    const outcome actual = run_report(std::cout, buffer, [&] { timer.report(); });
    std::cout.exceptions(std::ios_base::goodbit);

    ASSERT_EQ(actual, expected)
        << "case " << i << ": format '" << format << "' places " << places << " flags "
        << std::hex << state.flags << std::dec << " width " << state.width << " capacity "
        << state.capacity << " state " << state.state << " mask " << state.exceptions;
  }
}

TEST_F(CoutReports, ReportMatchesTheReferenceInEveryStreamState) {
  random_cases random;
  expect_reports_match(random);
}

// Texts longer than the report's own room, in pieces of every size around it, padded
// by widths around it too, in a grouping locale: as the reference writes them.
TEST_F(CoutReports, LongTextsMatchTheReference) {
  const std::string line(tarkel::timer::default_format);
  const struct {
    std::string format;
    std::streamsize width;
  } cases[] = {
      {std::string(255, 'x') + "%w", 0},
      {std::string(256, 'x') + "%w" + std::string(600, 'y'), 0},
      {line + line + line + line + line, 0},
      {line + line + line + line + line, 255},
      {"%w", 300},
      {line, 5000},
  };
  const std::locale& grouping = tarkel_test::test_locales()[1];
  // Processor time that a 32-bit tick count holds, as the scripted times() gives it.
  const cpu_times record{1'234'567'891'000'000, 987'654'321, 12'345'678};
  for (const auto& c : cases) {
    std::ostringstream expected;
    expected.imbue(grouping);
    expected.width(c.width);
    tarkel_test::reference_report(record, expected, c.format, 3);

    const tarkel_test::scripted_platform platform(samples_measuring(record));
    auto_cpu_timer timer(3, c.format);
    timer.stop();
    std::ostringstream actual;
    std::cout.rdbuf(actual.rdbuf());
    std::cout.imbue(grouping);
    std::cout.width(c.width);
    timer.report();
    EXPECT_EQ(actual.str(), expected.str())
        << c.format.size() << " bytes, width " << c.width;
    EXPECT_EQ(tarkel::timer::format(record, 3, c.format, grouping),
              tarkel_test::reference_format(record, 3, c.format, grouping))
        << c.format.size() << " bytes";
  }
}

// A record inserted in a stream is the default report without its line end, under the
// same rules of stream state, width, locale and failing buffers.
TEST(Insertion, MatchesTheReferenceInEveryStreamState) {
  const std::string line(tarkel::timer::default_format,
                         sizeof tarkel::timer::default_format - 2);
  random_cases random;
  for (int i = 0; i < case_count; ++i) {
    const cpu_times record = random.record();
    const std::string text = tarkel_test::reference_format(record, 6, line);
    const stream_state state = random.state(text.size());

    const outcome expected = expected_outcome(state, record, line, 6);

    failing_buffer buffer(state.capacity);
    std::ostream stream(&buffer);
    state.apply_to(stream);
    const outcome actual = run_report(stream, buffer, [&] { stream << record; });

    ASSERT_EQ(actual, expected)
        << "case " << i << ": flags " << std::hex << state.flags << std::dec << " width "
        << state.width << " capacity " << state.capacity << " state " << state.state
        << " mask " << state.exceptions;
  }
}

class GlobalLocale : public testing::Test {
 protected:
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

// format() in the random cases' locales, global or passed, against the reference's.
void expect_formats_match(random_cases& random) {
  for (int i = 0; i < case_count; ++i) {
    const cpu_times record = random.record();
    const short places = random.places();
    const std::string format = random.format();
    std::locale::global(random.locale());
    ASSERT_EQ(tarkel::timer::format(record, places, format),
              tarkel_test::reference_format(record, places, format))
        << "case " << i << ": format '" << format << "' places " << places;
    const std::locale& passed = random.locale();
    ASSERT_EQ(tarkel::timer::format(record, places, format, passed),
              tarkel_test::reference_format(record, places, format, passed))
        << "case " << i << ": format '" << format << "' places " << places
        << " in a locale passed";
  }
}

TEST_F(GlobalLocale, FormatMatchesTheReferenceInEveryGlobalLocale) {
  random_cases random;
  expect_formats_match(random);
}

// Both in an installed locale, which groups digits as its locale data says.
class NamedLocale : public CoutReports,
                    public testing::WithParamInterface<tarkel_test::named_locale> {
 protected:
  ~NamedLocale() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_P(NamedLocale, ReportsAndFormatMatchTheReference) {
  std::locale locale;
  try {
    locale = std::locale(GetParam().name);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << GetParam().name << " is not installed; " << GetParam().install
                 << " installs it";
  }
  random_cases random(locale);
  expect_reports_match(random);
  expect_formats_match(random);
}

INSTANTIATE_TEST_SUITE_P(Installed, NamedLocale,
                         testing::ValuesIn(tarkel_test::named_test_locales),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Seconds are rounded from the double nearest to them. Where the exact count lies on a
// rounding tie, or one nanosecond beside it, only the double tells which way it goes.
TEST_F(GlobalLocale, SecondsRoundAsTheirDoubleAtEveryTie) {
  std::locale::global(std::locale::classic());
  std::mt19937_64 engine(7);
  const std::int64_t limit = (std::int64_t{1} << 22) * 1'000'000'000;
  for (short places = 0; places <= 8; ++places) {
    std::int64_t half_unit = 5;
    for (int i = places; i < 8; ++i) half_unit *= 10;
    for (int n = 0; n < 4000; ++n) {
      const std::int64_t odd = 2 * std::uniform_int_distribution<std::int64_t>(
                                       0, limit / (2 * half_unit))(engine) +
                               1;
      for (const std::int64_t nudge : {-1, 0, 1}) {
        for (const std::int64_t sign : {-1, 1}) {
          const std::int64_t count = sign * (odd * half_unit + nudge);
          const cpu_times record{count, count, 0};
          ASSERT_EQ(tarkel::timer::format(record, places, "%w %t"),
                    tarkel_test::reference_format(record, places, "%w %t"))
              << count << " ns at " << places << " places";
        }
      }
    }
  }
}

}  // namespace
