// <tarkel/timer_fmt.hpp>: {fmt}'s, std::format's and spdlog's text of cpu_times,
// timer_stats and summaries against the library's own format() and operator<<.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tarkel/timer.hpp"
#include "tarkel/timer_fmt.hpp"

#if defined(TARKEL_TEST_SPDLOG)
#include <fmt/chrono.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::timer_stats;

const cpu_times record{1'234'567'891, 987'654'321, 12'345'678};

std::string without_line_end(std::string report) {
  report.pop_back();
  return report;
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string whole;
  for (std::size_t i = 0; i < count; ++i) whole += text;
  return whole;
}

// `text` in `width` columns of `fill`, the share `before` of the padding before it.
std::string padded(const std::string& text, std::size_t width, double before,
                   const std::string& fill = " ") {
  const std::size_t padding = width - text.size();
  const auto leading = static_cast<std::size_t>(static_cast<double>(padding) * before);
  return repeated(fill, leading) + text + repeated(fill, padding - leading);
}

struct field_case {
  const char* name;
  friend void PrintTo(const field_case& c, std::ostream* os) { *os << c.name; }
  std::string format_string;
  std::string expected;
};

class TimerFmtField : public testing::TestWithParam<field_case> {};

TEST_P(TimerFmtField, GivesTheReport) {
  EXPECT_EQ(fmt::format(fmt::runtime(GetParam().format_string), record),
            GetParam().expected);
}

// The C++20 build of these tests is for the std::formatter half: it must be there.
#if defined(TARKEL_TEST_STD_FORMAT) && !TARKEL_TIMER_HAS_STD_FORMATTERS
#error "the std::formatter specialisations are left out where std::format is at hand"
#endif

#if TARKEL_TIMER_HAS_STD_FORMATTERS
TEST_P(TimerFmtField, GivesTheSameReportThroughStdFormat) {
  EXPECT_EQ(std::vformat(GetParam().format_string, std::make_format_args(record)),
            GetParam().expected);
}
#endif

const field_case field_cases[] = {
    {"Default", "{}", without_line_end(tarkel::timer::format(record))},
    {"DefaultInText", "took{}!",
     "took" + without_line_end(tarkel::timer::format(record)) + "!"},
    {"Places", "{:.3}", without_line_end(tarkel::timer::format(record, 3))},
    {"NoPlaces", "{:.0}", without_line_end(tarkel::timer::format(record, 0))},
    {"PlacesAboveNine", "{:.12%w}", tarkel::timer::format(record, 9, "%w")},
    {"Format", "{:%ws wall}", tarkel::timer::format(record, "%ws wall")},
    {"PlacesAndFormat", "{:.2%ws, %p%}", tarkel::timer::format(record, 2, "%ws, %p%")},
    {"TwoFields", "{0:%w} {0:.1%t}",
     tarkel::timer::format(record, "%w") + " " + tarkel::timer::format(record, 1, "%t")},
    {"PercentWithoutDirective", "{:%% %w%}", tarkel::timer::format(record, "%% %w%")},
    // Fill, alignment and width pad the whole report, left by default, as for text.
    {"RightInWidth", "{:>100}",
     padded(without_line_end(tarkel::timer::format(record)), 100, 1)},
    {"WidthAlone", "{:90.0}",
     padded(without_line_end(tarkel::timer::format(record, 0)), 90, 0)},
    {"FillLeftAndPlaces", "{:*<30.3%ws}",
     padded(tarkel::timer::format(record, 3, "%ws"), 30, 0, "*")},
    {"CentredFormat", "{:^21%ws wall}",
     padded(tarkel::timer::format(record, "%ws wall"), 21, 0.5)},
    {"WidthBelowTheReport", "{:>3%w}", tarkel::timer::format(record, "%w")},
    {"AlignmentBeforeFillLikeText", "{:<-> %ws}",
     tarkel::timer::format(record, "-> %ws")},
    // Reports longer than the formatter's own room, padded and not.
    {"LongReport", "{:" + repeated("%w", 100) + "}",
     repeated(tarkel::timer::format(record, "%w"), 100)},
    {"LongReportCentred", "{:^1000" + repeated("%w", 100) + "}",
     padded(repeated(tarkel::timer::format(record, "%w"), 100), 1000, 0.5)},
};

INSTANTIATE_TEST_SUITE_P(Fields, TimerFmtField, testing::ValuesIn(field_cases),
                         [](const auto& info) { return info.param.name; });

// Every kind of {fmt} output takes the report as it takes text: the report goes straight
// into the output's buffer where it can, with text before it that fills that buffer or
// nearly, and into a buffer of fixed size that sends its text on when full.
struct output_case {
  const char* name;
  friend void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }
  std::string (*written)(const std::string& before);
};

class TimerFmtOutput
    : public testing::TestWithParam<std::tuple<output_case, std::size_t>> {};

TEST_P(TimerFmtOutput, TakesTheReportAsText) {
  const auto& [output, before_size] = GetParam();
  const std::string before(before_size, 'x');
  EXPECT_EQ(output.written(before),
            before + without_line_end(tarkel::timer::format(record)));
}

const output_case output_cases[] = {
    {"Format",
     [](const std::string& before) { return fmt::format("{}{}", before, record); }},
    {"MemoryBuffer",
     [](const std::string& before) {
       fmt::memory_buffer buffer;
       fmt::format_to(std::back_inserter(buffer), "{}{}", before, record);
       return fmt::to_string(buffer);
     }},
    {"Characters",
     [](const std::string& before) {
       std::vector<char> characters(before.size() + 200);
       char* end = fmt::format_to(characters.data(), "{}{}", before, record);
       return std::string(characters.data(),
                          static_cast<std::size_t>(end - characters.data()));
     }},
    {"Stream",
     [](const std::string& before) {
       std::ostringstream stream;
       fmt::format_to(std::ostream_iterator<char>(stream), "{}{}", before, record);
       return stream.str();
     }},
    {"FixedSize",
     [](const std::string& before) {
       std::vector<char> characters(before.size() + 200);
       const auto result =
           fmt::format_to_n(characters.data(), characters.size(), "{}{}", before, record);
       return std::string(characters.data(), result.size);
     }},
};

INSTANTIATE_TEST_SUITE_P(Outputs, TimerFmtOutput,
                         testing::Combine(testing::ValuesIn(output_cases),
                                          testing::Values(0, 250, 255, 256, 490)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "After" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(TimerFmtOutput, CutsTheReportWhereTheOutputEnds) {
  char few[10];
  const auto result = fmt::format_to_n(few, sizeof few, "{}", record);
  const std::string report = without_line_end(tarkel::timer::format(record));
  EXPECT_EQ(result.size, report.size());
  EXPECT_EQ(std::string(few, sizeof few), report.substr(0, sizeof few));
}

// A fill of more than one byte, as {fmt} takes it; libc++ 16's std::format takes one.
TEST(TimerFmtFill, TakesAMultibyteCharacter) {
  EXPECT_EQ(fmt::format("{:\u00b7>11%ws}", record), "\u00b7\u00b71.234568s");
}

class TimerFmtMalformed : public testing::TestWithParam<const char*> {};

TEST_P(TimerFmtMalformed, IsAFormatError) {
  timer_stats stats("parse");
  EXPECT_THROW(
      (void)fmt::format(fmt::runtime(GetParam()), record, stats, stats.snapshot()),
      fmt::format_error);
}

#if TARKEL_TIMER_HAS_STD_FORMATTERS
TEST_P(TimerFmtMalformed, IsAStdFormatError) {
  timer_stats stats("parse");
  const timer_stats::summary summary = stats.snapshot();
  EXPECT_THROW(
      (void)std::vformat(GetParam(), std::make_format_args(record, stats, summary)),
      std::format_error);
}
#endif

// Each field holds one fault: a '.' without places, a report format without a
// directive ({fmt}'s habits for numbers among them), a fill or width that text refuses,
// or a field for a timer_stats or a summary.
INSTANTIATE_TEST_SUITE_P(Fields, TimerFmtMalformed,
                         testing::Values("{:.}", "{:.x}", "{:.%w}", "{:.3f}", "{:d}",
                                         "{:x}", "{:+}", "{:#}", "{:>10.3f}", "{:%}",
                                         "{:%x}", "{:08}", "{:{}}", "{} {:x} {}",
                                         "{} {} {:.3}"));

std::string streamed(const timer_stats& stats) {
  std::ostringstream line;
  line << stats;
  return line.str();
}

TEST(TimerFmtLine, IsTheStreamLine) {
  timer_stats stats("parse");
  stats.add({1'000'000, 500'000, 250'000});
  stats.add({2'000'000, -1, -1});
  const timer_stats::summary summary = stats.snapshot();
  std::ostringstream summary_line;
  summary_line << summary;
  EXPECT_EQ(fmt::format("{}", stats), streamed(stats));
  EXPECT_EQ(fmt::format("{}", summary), summary_line.str());
  EXPECT_EQ(fmt::format(FMT_STRING("{} | {:.3}"), stats, record),
            streamed(stats) + " | " + without_line_end(tarkel::timer::format(record, 3)));
}

// A statistic taken field by field is the report of the cpu_times it holds.
TEST(TimerFmtLine, FormatsAFieldwiseStatisticAsItsRecord) {
  timer_stats stats("parse");
  stats.add({1'000'000, 500'000, 250'000});
  stats.add({3'000'000, 250'000, 500'000});
  const tarkel::timer::fieldwise_cpu_times least = stats.snapshot().min();
  EXPECT_EQ(fmt::format(FMT_STRING("{:.3%ws %us %ss}"), least),
            tarkel::timer::format(least, 3, "%ws %us %ss"));
}

#if defined(TARKEL_TEST_SPDLOG)
class TimerFmtSpdlog : public testing::Test {
 protected:
  TimerFmtSpdlog()
      : sink(std::make_shared<spdlog::sinks::ostream_sink_st>(text)), log("test", sink) {
    log.set_pattern("%v");
  }
  std::ostringstream text;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink;
  spdlog::logger log;
};

TEST_F(TimerFmtSpdlog, LogsTheValues) {
  timer_stats stats("parse");
  stats.add({1'000, 600, 300});
  log.info("{}", record);
  log.info("{:%ws wall}", record);
  log.info("{}", stats);
  log.info("{}", stats.snapshot());
  EXPECT_EQ(text.str(),
            without_line_end(tarkel::timer::format(record)) + "\n" +
                tarkel::timer::format(record, "%ws wall") + "\n" + streamed(stats) +
                "\n" + "1 interval" +
                streamed(stats).substr(std::string("parse: 1 interval").size()) + "\n");
}

// The scoped timer's own example, as its header writes it.
TEST_F(TimerFmtSpdlog, TakesTheScopedTimerExample) {
  {
    tarkel::timer::scoped_timer timer{[&](const tarkel::timer::cpu_times& spent) {
      log.info("parse took {}", spent.wall_time());
    }};
  }
  EXPECT_EQ(text.str().rfind("parse took ", 0), 0u);
  EXPECT_EQ(text.str().substr(text.str().size() - 3), "ns\n");
}
#else
TEST(TimerFmtSpdlog, LogsTheValues) { GTEST_SKIP() << "spdlog is not installed"; }
#endif

#if !TARKEL_TIMER_HAS_STD_FORMATTERS
TEST(TimerFmtStdFormat, GivesTheSameReport) {
  GTEST_SKIP() << "the standard library has no <format>";
}
#endif

}  // namespace
