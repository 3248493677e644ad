// Runs far from the rest of a series: which they are, and the warning on them.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "report_text.hpp"
#include "statistics.hpp"

namespace {

namespace tool = tarkel::tool;

// Checks which runs of a series count as far from the rest, and the sentence the tool prints about
// them. Made-up wall times in milliseconds become finished runs in nanoseconds, so 200 turns into
// 200'000'000. The table-driven test hands such runs to outliers_of(), while the warning tests
// wrap them in a series and pair it with options that the tool's own parser makes from words.
std::vector<tool::finished_command> runs_of(const std::vector<long>& walls_in_ms) {
  std::vector<tool::finished_command> runs;
  for (const long wall : walls_in_ms)
    runs.push_back({{wall * 1'000'000, 0, 0}, {}, 0, 0});
  return runs;
}

struct outlier_case {
  const char* name;
  // gtest finds this by argument-dependent lookup, and PrintToStringParamName() makes the test's
  // name from it, so a name may hold only letters, digits and underscores.
  friend void PrintTo(const outlier_case& c, std::ostream* os) { *os << c.name; }
  std::vector<long> walls_in_ms;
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

// ASlowAndAFastRun has median 101 and MAD 2, so the 1 ms run scores 0.6745 * 100 / 2 = 33.7:
// distance counts on both sides.
TEST_P(Outliers, AreTheRunsFarFromTheMedian) {
  EXPECT_EQ(tool::outliers_of(runs_of(GetParam().walls_in_ms)), GetParam().outliers);
}

INSTANTIATE_TEST_SUITE_P(FixedRuns, Outliers, testing::ValuesIn(outlier_cases),
                         testing::PrintToStringParamName());

// The options of `words`, a command line without the tool's name.
tool::options parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "tarkel-time");
  static std::vector<std::vector<std::string>> kept;  // parse() keeps pointers into them
  kept.push_back(words);
  std::vector<char*> argv;
  // Taken from the stored copy, not from `words`, which is gone after the return.
  for (std::string& word : kept.back()) argv.push_back(word.data());
  argv.push_back(nullptr);
  return std::get<tool::options>(
      tool::parse(static_cast<int>(words.size()), argv.data()));
}

tool::series series_of(const std::vector<long>& walls_in_ms) {
  tool::series done;
  done.measured = runs_of(walls_in_ms);
  return done;
}

// Indexes count from 0 but the text from 1: index 2 is run 3. Six runs have two middle values, 101
// and 102, hence the median 0.101500s.
TEST(OutlierWarning, NamesTheRunAndWhatMayHelp) {
  EXPECT_EQ(tool::outlier_warning(series_of({100, 102, 200, 101, 99, 103}),
                                  parsed({"-r", "6", "true"})),
            "warning: run 3 of 6 is an outlier, far from the median wall time of "
            "0.101500s (run 3: 0.200000s); warm-up runs (--warmup) or a quieter machine "
            "may help");
  EXPECT_EQ(tool::outlier_warning(series_of({100, 102, 900, 101, 99, 1, 103}),
                                  parsed({"-r", "7", "true"})),
            "warning: 2 of 7 runs are outliers, far from the median wall time of "
            "0.101000s (run 3: 0.900000s); warm-up runs (--warmup) or a quieter machine "
            "may help");
}

TEST(OutlierWarning, IsForTheSeriesTableAlone) {
  const tool::series done = series_of({100, 102, 200, 101, 99, 103});
  // With -r 6 alone this series does warn, so the empty texts come from the added options or, in
  // the last case, from the lack of -r.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-r", "6", "--json", "true"},
        std::vector<std::string>{"-r", "6", "-f", "%e", "true"},
        std::vector<std::string>{"-r", "6", "-v", "true"},
        std::vector<std::string>{"true"}}) {
    EXPECT_EQ(tool::outlier_warning(done, parsed(words)), "") << words[0];
  }
}

}  // namespace
