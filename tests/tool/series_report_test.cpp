// What the tool tells of a series besides its table: the runs far from the rest, and
// the progress of a long series.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "progress_line.hpp"
#include "report_text.hpp"
#include "statistics.hpp"

namespace {

namespace tool = tarkel::tool;

// Checks two texts that go with a series: the warning on runs far from the median, and the
// progress line with its guess of the time left. Outlier tests build runs from wall times in
// milliseconds and get options by parsing words, so the warning sees what a command line would
// give it. Progress tests need no runs: a plan, a count and an elapsed time are their whole input.
std::vector<tool::finished_command> runs_of(const std::vector<long>& walls_in_ms) {
  std::vector<tool::finished_command> runs;
  for (const long wall : walls_in_ms)
    runs.push_back({{wall * 1'000'000, 0, 0}, {}, 0, 0});
  return runs;
}

struct outlier_case {
  const char* name;
  friend void PrintTo(const outlier_case& c, std::ostream* os) { *os << c.name; }
  std::vector<long> walls_in_ms;
  // Indexes into walls_in_ms from 0, in ascending order, since the vectors are compared element by
  // element.
  std::vector<std::size_t> outliers;
};

// The modified z-score of a run is 0.6745 |x - median| / MAD; above 14 it is an outlier.
const outlier_case outlier_cases[] = {
    {"SteadyRuns", {100, 102, 98, 101, 99, 103}, {}},
    // Median 101, MAD 1: 200 scores 66.8.
    {"OneSlowRun", {100, 102, 200, 101, 99, 103}, {2}},
    {"ASlowAndAFastRun", {100, 102, 900, 101, 99, 1, 103}, {2, 5}},
    // Median 100.5, MAD 1.5: 131 scores 13.7, 132 scores 14.2.
    {"JustBelowTheThreshold", {99, 100, 101, 102, 131, 98}, {}},
    {"JustAboveTheThreshold", {99, 100, 101, 102, 132, 98}, {4}},
    {"TooFewRuns", {100, 101, 900, 99}, {}},
    // No spread to measure a distance by.
    {"NoDeviation", {100, 100, 100, 100, 900}, {}},
};

class Outliers : public testing::TestWithParam<outlier_case> {};

// TooFewRuns expects nothing although 900 would score about 539 (median 100.5, MAD 1), so a high
// score is not enough when there are only four runs.
TEST_P(Outliers, AreTheRunsFarFromTheMedian) {
  EXPECT_EQ(tool::outliers_of(runs_of(GetParam().walls_in_ms)), GetParam().outliers);
}

INSTANTIATE_TEST_SUITE_P(FixedRuns, Outliers, testing::ValuesIn(outlier_cases),
                         testing::PrintToStringParamName());

// The options of `words`, a command line without the tool's name.
tool::options parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "tarkel-time");
  static std::vector<std::vector<std::string>> kept;  // parse() keeps pointers into them
  // Growth of `kept` moves the inner vectors, which leaves their strings in place, so pointers
  // from earlier calls stay valid.
  kept.push_back(words);
  std::vector<char*> argv;
  for (std::string& word : kept.back()) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Throws std::bad_variant_access, which fails the test, if parse() returns something other than
  // options.
  return std::get<tool::options>(
      tool::parse(static_cast<int>(words.size()), argv.data()));
}

tool::series series_of(const std::vector<long>& walls_in_ms) {
  tool::series done;
  done.measured = runs_of(walls_in_ms);
  return done;
}

TEST(OutlierWarning, NamesTheRunAndWhatMayHelp) {
  EXPECT_EQ(tool::outlier_warning(series_of({100, 102, 200, 101, 99, 103}),
                                  parsed({"-r", "6", "true"})),
            "warning: run 3 of 6 is an outlier, far from the median wall time of "
            "0.101500s (run 3: 0.200000s); warm-up runs (--warmup) or a quieter machine "
            "may help");
  // With two outliers the text gives their count but details run 3 alone, here both the first and
  // the farthest.
  EXPECT_EQ(tool::outlier_warning(series_of({100, 102, 900, 101, 99, 1, 103}),
                                  parsed({"-r", "7", "true"})),
            "warning: 2 of 7 runs are outliers, far from the median wall time of "
            "0.101000s (run 3: 0.900000s); warm-up runs (--warmup) or a quieter machine "
            "may help");
}

TEST(OutlierWarning, IsForTheSeriesTableAlone) {
  const tool::series done = series_of({100, 102, 200, 101, 99, 103});
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-r", "6", "--json", "true"},
        std::vector<std::string>{"-r", "6", "-f", "%e", "true"},
        std::vector<std::string>{"-r", "6", "-v", "true"},
        std::vector<std::string>{"true"}}) {
    EXPECT_EQ(tool::outlier_warning(done, parsed(words)), "") << words[0];
  }
}

struct progress_case {
  const char* name;
  friend void PrintTo(const progress_case& c, std::ostream* os) { *os << c.name; }
  tool::series_plan plan;
  // Counts warm-up runs too: with 3 of them, 4 runs so far means measured run 1.
  int runs_so_far;
  double elapsed_seconds;
  const char* text;
};

// Time left is the mean time per run so far, times the runs to go, warm-up included. ARun: 1.2 /
// 12 * 188 = 18.8, shown as 19. AWarmupRun: 2 / 2 * (13 - 2) = 11. TheFirstMeasuredRun: 2.4 / 4 *
// 9 = 5.4, shown as 5.
const progress_case progress_cases[] = {
    {"ARun", {200, 0, false}, 12, 1.2, "run 12 of 200, about 19 s left"},
    {"AWarmupRun", {10, 3, false}, 2, 2, "warm-up run 2 of 3, about 11 s left"},
    {"TheFirstMeasuredRun", {10, 3, false}, 4, 2.4, "run 1 of 10, about 5 s left"},
    {"NearTheEnd", {10, 0, false}, 9, 3, "run 9 of 10, under a second left"},
    {"TheLast", {10, 0, false}, 10, 3, "run 10 of 10"},
};

class Progress : public testing::TestWithParam<progress_case> {};

TEST_P(Progress, SaysWhereTheSeriesIsAndWhatIsLeft) {
  const auto& c = GetParam();
  // Seconds become nanoseconds; the cast drops any fraction, too little to change an expected
  // text.
  EXPECT_EQ(tool::progress_text(c.plan, c.runs_so_far,
                                static_cast<tool::stamp>(c.elapsed_seconds * 1e9)),
            c.text);
}

INSTANTIATE_TEST_SUITE_P(Series, Progress, testing::ValuesIn(progress_cases),
                         testing::PrintToStringParamName());

}  // namespace
