#include "tarkel/timer.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <locale>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <type_traits>

#include "captured_cout.hpp"
#include "failing_buffer.hpp"
#include "fake_platform.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;

// Every documented call resolves to exactly one constructor, none of them converts
// implicitly, and a timer that reports cannot be copied into a second reporter.
static_assert(std::is_default_constructible_v<auto_cpu_timer>);
static_assert(std::is_constructible_v<auto_cpu_timer, int>);
static_assert(std::is_constructible_v<auto_cpu_timer, const char*>);
static_assert(std::is_constructible_v<auto_cpu_timer, int, const char*>);
static_assert(std::is_constructible_v<auto_cpu_timer, std::ostream&>);
static_assert(std::is_constructible_v<auto_cpu_timer, std::ostream&, int>);
static_assert(!std::is_convertible_v<short, auto_cpu_timer>);
static_assert(!std::is_convertible_v<const std::string&, auto_cpu_timer>);
static_assert(!std::is_convertible_v<std::ostream&, auto_cpu_timer>);
static_assert(!std::is_copy_constructible_v<auto_cpu_timer>);
static_assert(!std::is_move_constructible_v<auto_cpu_timer>);
static_assert(std::is_trivially_copyable_v<tarkel::timer::cpu_timer>);
static_assert(std::is_constructible_v<auto_cpu_timer, std::ostream&, int, const char*>);

using tarkel::timer::auto_precise_cpu_timer;
using tarkel::timer::auto_thread_cpu_timer;

// The scoped timers over the precise and the thread timer take the same calls.
template <typename ScopedTimer>
constexpr bool constructs_as_auto_cpu_timer =
    std::is_default_constructible_v<ScopedTimer>&& std::is_constructible_v<
        ScopedTimer, int>&& std::is_constructible_v<ScopedTimer, const char*>&&
        std::is_constructible_v<ScopedTimer, int, const char*>&&
            std::is_constructible_v<ScopedTimer, std::ostream&>&& std::is_constructible_v<
                ScopedTimer, std::ostream&, int>&&
                std::is_constructible_v<ScopedTimer, std::ostream&, int, const char*> &&
    !std::is_convertible_v<short, ScopedTimer> &&
    !std::is_convertible_v<const std::string&, ScopedTimer> &&
    !std::is_convertible_v<std::ostream&, ScopedTimer> &&
    !std::is_copy_constructible_v<ScopedTimer> &&
    !std::is_move_constructible_v<ScopedTimer>;
static_assert(constructs_as_auto_cpu_timer<auto_precise_cpu_timer>);
static_assert(constructs_as_auto_cpu_timer<auto_thread_cpu_timer>);

// A stream and a format take the default places, and calls with a number of places, a
// literal 0 among them, still find the constructors they found before.
template <typename ScopedTimer>
constexpr bool takes_a_stream_and_a_format =
    std::is_constructible_v<ScopedTimer, std::ostream&, const char*>&&
        std::is_constructible_v<ScopedTimer, std::ostream&, const std::string&>&&
            std::is_constructible_v<ScopedTimer, int>&&
                std::is_constructible_v<ScopedTimer, std::ostream&, int>&&
                    std::is_constructible_v<ScopedTimer, std::ostream&, short>;
static_assert(takes_a_stream_and_a_format<auto_cpu_timer>);
static_assert(takes_a_stream_and_a_format<auto_precise_cpu_timer>);
static_assert(takes_a_stream_and_a_format<auto_thread_cpu_timer>);
using tarkel_test::sample_at;
using tarkel_test::scripted_platform;
using tarkel_test::scripted_sample;

// Taken by the base class's start and then dropped by the constructor's own start().
const scripted_sample discarded = sample_at(7, 7, 7);
const scripted_sample B1 = sample_at(1'000'000'000, 200'000'000, 50'000'000);
const scripted_sample B2 = sample_at(1'500'000'000, 450'000'000, 60'000'000);
const scripted_sample B3 = sample_at(2'000'000'000, 460'000'000, 70'000'000);
const scripted_sample B4 = sample_at(2'300'000'000, 560'000'000, 90'000'000);

const std::string B1_to_B2 =
    " 0.500s wall, 0.250s user + 0.010s system = 0.260s CPU (52.0%)\n";
const std::string B1_to_B3 =
    " 1.000s wall, 0.260s user + 0.020s system = 0.280s CPU (28.0%)\n";
const std::string B1_to_B4 =
    " 1.300s wall, 0.360s user + 0.040s system = 0.400s CPU (30.8%)\n";

struct lifecycle_case {
  const char* name;
  friend void PrintTo(const lifecycle_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;  // the first two are the constructor's
  short places;
  void (*use)(auto_cpu_timer&);
  std::string expected;  // everything written, the destructor's report included
};

class AutoCpuTimer : public testing::TestWithParam<lifecycle_case> {};

TEST_P(AutoCpuTimer, WritesItsReports) {
  const lifecycle_case& c = GetParam();
  const scripted_platform platform(c.samples);
  std::ostringstream out;
  {
    auto_cpu_timer timer(out, c.places);
    c.use(timer);
  }
  EXPECT_EQ(out.str(), c.expected);
}

const lifecycle_case lifecycle_cases[] = {
    {"MeasuresFromTheSecondSample",
     {discarded, B1, B2},
     3,
     [](auto_cpu_timer&) {},
     B1_to_B2},
    {"StoppedByTheCallerWritesNothing",
     {discarded, B1, B2},
     3,
     [](auto_cpu_timer& t) { t.stop(); },
     ""},
    {"StoppedThenReportedTwice",
     {discarded, sample_at(0, 0, 0),
      sample_at(2'000'000'000, 1'500'000'000, 500'000'000)},
     3,
     [](auto_cpu_timer& t) {
       t.stop();
       t.report();
       t.report();
     },
     " 2.000s wall, 1.500s user + 0.500s system = 2.000s CPU (100.0%)\n"
     " 2.000s wall, 1.500s user + 0.500s system = 2.000s CPU (100.0%)\n"},
    {"RunningReportedTwiceThenDestroyed",
     {discarded, B1, B2, B3, B4},
     3,
     [](auto_cpu_timer& t) {
       t.report();
       t.report();
       EXPECT_FALSE(t.is_stopped());
     },
     B1_to_B2 + B1_to_B3 + B1_to_B4},
    {"StoppedAndResumed",
     {discarded, B1, B2, B3, B4},
     3,
     [](auto_cpu_timer& t) {
       t.stop();
       t.resume();
     },
     " 0.800s wall, 0.350s user + 0.030s system = 0.380s CPU (47.5%)\n"},
    {"Restarted",
     {discarded, B1, B3, B4},
     3,
     [](auto_cpu_timer& t) { t.start(); },
     " 0.300s wall, 0.100s user + 0.020s system = 0.120s CPU (40.0%)\n"},
    {"NegativePlacesReportWithSix",
     {discarded, B1, B2, B3},
     -1,
     [](auto_cpu_timer& t) { t.report(); },
     " 0.500000s wall, 0.250000s user + 0.010000s system = 0.260000s CPU (52.0%)\n"
     " 1.000000s wall, 0.260000s user + 0.020000s system = 0.280000s CPU (28.0%)\n"},
    {"PlacesAboveNineReportWithNine",
     {discarded, B1, B2, B3},
     12,
     [](auto_cpu_timer& t) { t.report(); },
     " 0.500000000s wall, 0.250000000s user + 0.010000000s system = 0.260000000s CPU "
     "(52.0%)\n"
     " 1.000000000s wall, 0.260000000s user + 0.020000000s system = 0.280000000s CPU "
     "(28.0%)\n"},
};

INSTANTIATE_TEST_SUITE_P(Lifecycles, AutoCpuTimer, testing::ValuesIn(lifecycle_cases),
                         [](const auto& info) { return info.param.name; });

// The calls each scoped timer's construction makes: auto_cpu_timer's base class samples
// and the timer starts again after copying its format; the others sample once.
struct construction_case {
  const char* name;
  friend void PrintTo(const construction_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;
  void (*construct)(std::ostream& stream);
  std::string calls;
};

class ScopedTimerConstruction : public testing::TestWithParam<construction_case> {};

TEST_P(ScopedTimerConstruction, SamplesAsOftenAsItsKindDoes) {
  const construction_case& c = GetParam();
  const scripted_platform platform(c.samples);
  std::ostringstream out;
  c.construct(out);
  EXPECT_EQ(platform.calls(), c.calls);
}

template <typename ScopedTimer>
void construct_stopped(std::ostream& stream) {
  ScopedTimer timer(stream);
  timer.stop();
}

const scripted_sample U0 = tarkel_test::usage_at(0, tarkel_test::usage(0, 0));

const construction_case construction_cases[] = {
    {"CpuSamplesTwice", {discarded, B1, B2}, construct_stopped<auto_cpu_timer>, "ctctct"},
    {"PreciseSamplesOnce", {U0, U0}, construct_stopped<auto_precise_cpu_timer>, "cSCcSC"},
    {"ThreadSamplesOnce", {U0, U0}, construct_stopped<auto_thread_cpu_timer>, "cPTcPT"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ScopedTimerConstruction,
                         testing::ValuesIn(construction_cases),
                         [](const auto& info) { return info.param.name; });

struct destination_case {
  const char* name;
  friend void PrintTo(const destination_case& c, std::ostream* os) { *os << c.name; }
  void (*run)();
  std::string expected_on_cout;
};

class AutoCpuTimerDestination : public CapturedCout,
                                public testing::WithParamInterface<destination_case> {};

TEST_P(AutoCpuTimerDestination, WritesToCoutOnlyWithoutAStream) {
  const destination_case& c = GetParam();
  const scripted_platform platform({discarded, B1, B2});
  c.run();
  EXPECT_EQ(cout_text(), c.expected_on_cout);
}

std::ostringstream elsewhere;

const destination_case destination_cases[] = {
    {"Places", [] { auto_cpu_timer timer(3); }, B1_to_B2},
    {"PlacesAndFormat", [] { auto_cpu_timer timer(3, "%w|%u\n"); }, "0.500|0.250\n"},
    {"FormatWithDefaultPlaces", [] { auto_cpu_timer timer("%w\n"); }, "0.500000\n"},
    {"Stream", [] { auto_cpu_timer timer(elsewhere, 3); }, ""},
    {"EmptyFormatWritesNothingButStops", [] { auto_cpu_timer timer(""); }, ""},
};

INSTANTIATE_TEST_SUITE_P(Constructors, AutoCpuTimerDestination,
                         testing::ValuesIn(destination_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(CapturedCout, TimerKeepsItsOwnCopyOfTheFormat) {
  const scripted_platform platform({discarded, B1, B2});
  std::string format = "%w\n";
  {
    auto_cpu_timer timer(3, format);
    format.assign(100, 'x');
  }
  EXPECT_EQ(cout_text(), "0.500\n");
}

// The constructors of every scoped timer, with a format that shows each number.
const char* const numbers_format = "%w|%u|%s\n";
const std::string B1_to_B2_numbers = "0.500|0.250|0.010\n";
const std::string B1_to_B2_numbers_at_6 = "0.500000|0.250000|0.010000\n";
const std::string B1_to_B2_at_0 = " 0s wall, 0s user + 0s system = 0s CPU (52.0%)\n";

template <typename ScopedTimer>
void places_to_cout(std::ostream&) {
  ScopedTimer timer(3);
}
template <typename ScopedTimer>
void places_and_format_to_cout(std::ostream&) {
  ScopedTimer timer(3, numbers_format);
}
template <typename ScopedTimer>
void format_to_cout(std::ostream&) {
  ScopedTimer timer("%w\n");
}
template <typename ScopedTimer>
void stream_and_places(std::ostream& stream) {
  ScopedTimer timer(stream, 3);
}
template <typename ScopedTimer>
void stream_places_and_format(std::ostream& stream) {
  ScopedTimer timer(stream, 3, numbers_format);
}
template <typename ScopedTimer>
void stream_and_format(std::ostream& stream) {
  ScopedTimer timer(stream, numbers_format);
}
// A literal 0 is a null pointer constant too, yet it names the places.
template <typename ScopedTimer>
void stream_and_literal_0(std::ostream& stream) {
  ScopedTimer timer(stream, 0);
}
template <typename ScopedTimer>
void literal_0_to_cout(std::ostream&) {
  ScopedTimer timer(0);
}

// B1 and B2 again, in microseconds of usage.
const scripted_sample U1 =
    tarkel_test::usage_at(1'000'000'000, tarkel_test::usage(200'000, 50'000));
const scripted_sample U2 =
    tarkel_test::usage_at(1'500'000'000, tarkel_test::usage(450'000, 60'000));

struct scoped_case {
  const char* name;
  friend void PrintTo(const scoped_case& c, std::ostream* os) { *os << c.name; }
  std::deque<scripted_sample> samples;
  void (*run)(std::ostream& stream);
  std::string expected_on_cout;
  std::string expected_on_stream;
};

class ScopedTimers : public CapturedCout,
                     public testing::WithParamInterface<scoped_case> {};

TEST_P(ScopedTimers, ReportWhereAndAsTheirConstructorSays) {
  const scoped_case& c = GetParam();
  const scripted_platform platform(c.samples);
  std::ostringstream stream;
  c.run(stream);
  EXPECT_EQ(cout_text(), c.expected_on_cout);
  EXPECT_EQ(stream.str(), c.expected_on_stream);
}

const scoped_case scoped_cases[] = {
    {"CpuStreamPlacesAndFormat",
     {discarded, B1, B2},
     stream_places_and_format<auto_cpu_timer>,
     "",
     B1_to_B2_numbers},
    {"PrecisePlaces", {U1, U2}, places_to_cout<auto_precise_cpu_timer>, B1_to_B2, ""},
    {"PrecisePlacesAndFormat",
     {U1, U2},
     places_and_format_to_cout<auto_precise_cpu_timer>,
     B1_to_B2_numbers,
     ""},
    {"PreciseFormatWithDefaultPlaces",
     {U1, U2},
     format_to_cout<auto_precise_cpu_timer>,
     "0.500000\n",
     ""},
    {"PreciseStreamAndPlaces",
     {U1, U2},
     stream_and_places<auto_precise_cpu_timer>,
     "",
     B1_to_B2},
    {"PreciseStreamPlacesAndFormat",
     {U1, U2},
     stream_places_and_format<auto_precise_cpu_timer>,
     "",
     B1_to_B2_numbers},
    {"ThreadPlaces", {U1, U2}, places_to_cout<auto_thread_cpu_timer>, B1_to_B2, ""},
    {"ThreadPlacesAndFormat",
     {U1, U2},
     places_and_format_to_cout<auto_thread_cpu_timer>,
     B1_to_B2_numbers,
     ""},
    {"ThreadFormatWithDefaultPlaces",
     {U1, U2},
     format_to_cout<auto_thread_cpu_timer>,
     "0.500000\n",
     ""},
    {"ThreadStreamAndPlaces",
     {U1, U2},
     stream_and_places<auto_thread_cpu_timer>,
     "",
     B1_to_B2},
    {"ThreadStreamPlacesAndFormat",
     {U1, U2},
     stream_places_and_format<auto_thread_cpu_timer>,
     "",
     B1_to_B2_numbers},
    {"CpuStreamAndFormat",
     {discarded, B1, B2},
     stream_and_format<auto_cpu_timer>,
     "",
     B1_to_B2_numbers_at_6},
    {"PreciseStreamAndFormat",
     {U1, U2},
     stream_and_format<auto_precise_cpu_timer>,
     "",
     B1_to_B2_numbers_at_6},
    {"ThreadStreamAndFormat",
     {U1, U2},
     stream_and_format<auto_thread_cpu_timer>,
     "",
     B1_to_B2_numbers_at_6},
    {"CpuStreamAndLiteral0",
     {discarded, B1, B2},
     stream_and_literal_0<auto_cpu_timer>,
     "",
     B1_to_B2_at_0},
    {"PreciseLiteral0",
     {U1, U2},
     literal_0_to_cout<auto_precise_cpu_timer>,
     B1_to_B2_at_0,
     ""},
    {"ThreadStreamAndLiteral0",
     {U1, U2},
     stream_and_literal_0<auto_thread_cpu_timer>,
     "",
     B1_to_B2_at_0},
    {"PreciseStoppedWritesNothing",
     {U1, U2},
     [](std::ostream& stream) { auto_precise_cpu_timer(stream, 3).stop(); },
     "",
     ""},
    {"ThreadStoppedWritesNothing",
     {U1, U2},
     [](std::ostream& stream) { auto_thread_cpu_timer(stream, 3).stop(); },
     "",
     ""},
    // -1 ns of user and of system time, and so no percentage.
    {"ThreadDestroyedOnAnotherThread",
     {U1, U2},
     [](std::ostream& stream) {
       std::optional<auto_thread_cpu_timer> timer(std::in_place, stream, 3);
       std::thread([&] { timer.reset(); }).join();
     },
     "",
     " 0.500s wall, -0.000s user + -0.000s system = -0.000s CPU (n/a%)\n"},
};

INSTANTIATE_TEST_SUITE_P(Constructors, ScopedTimers, testing::ValuesIn(scoped_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(CapturedCout, StreamWidthPadsOnlyTheFirstItem) {
  const scripted_platform platform(
      {discarded, sample_at(0, 0, 0), sample_at(1'234'567'891, 987'654'321, 12'345'678)});
  auto_cpu_timer timer(1, "ab%w");
  timer.stop();
  std::cout.width(4);
  std::cout.fill('*');
  timer.report();
  EXPECT_EQ(cout_text(), "***ab1.2");
  EXPECT_EQ(std::cout.width(), 0);
}

// Counts the calls that reach it: a report is meant to arrive in one.
class counting_buffer : public std::streambuf {
 public:
  int calls = 0;
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    ++calls;
    text += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    ++calls;
    text.append(s, static_cast<std::size_t>(count));
    return count;
  }
};

TEST(AutoCpuTimerReport, ReachesTheStreamBufferInOneCall) {
  const scripted_platform platform({discarded, B1, B2});
  counting_buffer buffer;
  std::ostream stream(&buffer);
  { auto_cpu_timer timer(stream, 3); }
  EXPECT_EQ(buffer.text, B1_to_B2);
  EXPECT_EQ(buffer.calls, 1);
}

TEST(AutoCpuTimerReport, FollowsTheStreamsOwnLocale) {
  const scripted_platform platform(
      {discarded, sample_at(0, 0, 0), sample_at(1'234'500'000'000, 987'654'321, 0)});
  std::ostringstream stream;
  stream.imbue(tarkel_test::with_numpunct<tarkel_test::comma_decimals>());
  { auto_cpu_timer timer(stream, 2); }
  EXPECT_EQ(stream.str(),
            " 1.234,50s wall, 0,99s user + 0,00s system = 0,99s CPU (0,1%)\n");
}

using tarkel_test::failing_buffer;

// What the test below writes into a stream that never fails: a report of B1 to B2, then
// the destructor's report of that plus B3 to B4.
const std::string both_reports =
    " 0.500000s wall, 0.250000s user + 0.010000s system = 0.260000s CPU (52.0%)\n"
    " 0.800000s wall, 0.350000s user + 0.030000s system = 0.380000s CPU (47.5%)\n";
const std::size_t first_report_size = both_reports.find('\n') + 1;

class AutoCpuTimerFailingStream : public testing::TestWithParam<std::size_t> {};

TEST_P(AutoCpuTimerFailingStream, RestoresFlagsAndPrecisionAndKeepsTheTextWritten) {
  const std::size_t capacity = GetParam();
  const scripted_platform platform({discarded, B1, B2, B3, B4});
  failing_buffer buffer(capacity);
  std::ostream stream(&buffer);
  stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  stream.setf(std::ios_base::scientific, std::ios_base::floatfield);
  stream.precision(3);
  const std::ios_base::fmtflags flags = stream.flags();
  {
    auto_cpu_timer timer(stream);
    timer.stop();
    if (capacity < first_report_size) {
      EXPECT_THROW(timer.report(), std::ios_base::failure);
    } else {
      timer.report();
    }
    EXPECT_EQ(stream.flags(), flags);
    EXPECT_EQ(stream.precision(), 3);
    stream.clear();
    timer.resume();  // so that the destructor reports, and must swallow any failure
  }
  EXPECT_EQ(stream.flags(), flags);
  EXPECT_EQ(stream.precision(), 3);
  EXPECT_EQ(buffer.text(), both_reports.substr(0, capacity));
}

INSTANTIATE_TEST_SUITE_P(Capacities, AutoCpuTimerFailingStream,
                         testing::Values(0, 1, 20, first_report_size - 1,
                                         first_report_size + 20, 1000));

TEST(AutoCpuTimerFailedStream, TakesNothingAndThrowsNothing) {
  const scripted_platform platform({discarded, B1, B2, B3});
  failing_buffer buffer(1000);
  std::ostream stream(&buffer);
  stream.setstate(std::ios_base::failbit);
  stream.precision(3);
  {
    auto_cpu_timer timer(stream);
    EXPECT_NO_THROW(timer.report());
  }
  EXPECT_EQ(buffer.text(), "");
  EXPECT_EQ(stream.precision(), 3);
  EXPECT_EQ(stream.rdstate(), std::ios_base::failbit);
}

}  // namespace
