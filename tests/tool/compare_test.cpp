// Commands compared in interleaved rounds: the paired ratio on fixed rounds, drift that
// cancels, the rounds' order and bookkeeping, the reports and tables, the options, and
// the tool itself on commands whose processor time is known by construction.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "command_line_words.hpp"
#include "command_words.hpp"
#include "compared_report.hpp"
#include "comparison.hpp"
#include "exported_table.hpp"
#include "interleaved_rounds.hpp"
#include "json_value.hpp"
#include "paired_ratio.hpp"

// Checks the comparison of commands in layers, from the arithmetic up to the built tool. Fixed
// numbers and made-up load curves go straight to the ratio functions, while injected runs pass
// through run_interleaved, whose series then feeds the pairing, the gate, the reports and the
// exported tables. Option words go through the parser, and the last tests spawn the tool's binary
// and read its exit status, standard error and files. The in-process tests time nothing, so their
// figures are reproducible; the spawned ones rest on real processor time or on files that the
// commands leave behind.
extern char** environ;

namespace {

namespace tool = tarkel::tool;

void expect_near(const std::optional<double>& actual,
                 const std::optional<double>& expected) {
  // A mismatch returns here, before either optional is dereferenced. It leaves this helper and not
  // the calling test, which goes on to its other figures.
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (expected) {
    // The tolerance is relative, so an expected 1.5 allows 1.5e-8 either way; it needs a positive
    // expected value, as ratios are.
    EXPECT_NEAR(*actual, *expected, *expected * 1e-8);
  }
}

// Expected figures from an independent computation (Python, with the tables' t).
struct paired_case {
  const char* name;
  friend void PrintTo(const paired_case& c, std::ostream* os) { *os << c.name; }
  std::vector<double> compared;
  std::vector<double> first;
  std::optional<double> ratio;
  std::optional<double> low;
  std::optional<double> high;
};

// The ratio is the geometric mean of the rounds' own ratios: FourRounds has 1.2, 1.1, 1.2 and 1.1,
// which gives the square root of 1.32, about 1.1489. The bounds are a 95 % t interval on the
// logarithms, here with 3 degrees of freedom, turned back into ratios. Rounds that agree shrink it
// to a point, one round has a ratio but no interval, and a zero on either side leaves no ratio at
// all, even if the other round is usable.
const paired_case paired_cases[] = {
    {"FourRounds",
     {1.2, 2.2, 1.8, 3.3},
     {1.0, 2.0, 1.5, 3.0},
     1.1489125293076057,
     1.0606470169798896,
     1.244523370045011},
    {"ThreeRoundsAcrossOne",
     {0.11, 0.36, 0.21},
     {0.10, 0.30, 0.20},
     1.1149474795453498,
     0.9421691389547744,
     1.3194105291154092},
    {"EveryRoundAlike", {1.5, 3, 6}, {1, 2, 4}, 1.5, 1.5, 1.5},
    {"OneRound", {2}, {1}, 2.0, std::nullopt, std::nullopt},
    {"NoRound", {}, {}, std::nullopt, std::nullopt, std::nullopt},
    {"ARunOfZero", {1, 0}, {1, 1}, std::nullopt, std::nullopt, std::nullopt},
    {"AFirstRunOfZero", {1, 1}, {0, 1}, std::nullopt, std::nullopt, std::nullopt},
};

class PairedRatio : public testing::TestWithParam<paired_case> {};

TEST_P(PairedRatio, IsTheReferenceComputation) {
  const paired_case& c = GetParam();
  // The compared command comes first and is the numerator, so a ratio above 1 means that it took
  // more than the first command.
  const tool::ratio_estimate estimate = tool::paired_ratio(c.compared, c.first);
  expect_near(estimate.ratio, c.ratio);
  expect_near(estimate.low, c.low);
  expect_near(estimate.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(FixedRounds, PairedRatio, testing::ValuesIn(paired_cases),
                         testing::PrintToStringParamName());

// A machine's slowness at each place of a series, counted in runs: what the load makes
// of a run's time.
using load_shape = double (*)(long place, long places);

// Twelve rounds of two commands, as a loaded machine times them: the second `factor`
// times the first, each run taking what the load is at its place in the alternating
// order, with a fixed pattern of ±2 % noise of its own.
struct drifted_rounds {
  std::vector<double> first;
  std::vector<double> compared;
  std::vector<double> first_alone;  // the first's runs, had it run all before the other
  std::vector<double> compared_alone;  // and the other's after them
};

drifted_rounds drifted(load_shape load, double factor) {
  constexpr long rounds = 12;
  constexpr long places = 2 * rounds;
  // The noise depends on the place alone, so each run of the test sees the same figures, and both
  // layouts below get the same noise at the same place.
  const auto noise = [](long place) { return 1 + 0.02 * std::sin(2.3 * place); };
  drifted_rounds made;
  for (long round = 0; round < rounds; ++round) {
    for (std::size_t position = 0; position < 2; ++position) {
      // Places number the runs as they happen: round 3 holds places 6 and 7, whichever command
      // takes each of them.
      const long place = 2 * round + static_cast<long>(position);
      const double time = load(place, places) * noise(place);
      // Asking command_at ties these made-up rounds to the order that the real series uses. Since
      // odd rounds are reversed, the first command gets places 0, 3, 4, 7 and so on, and neither
      // command is always the later one of its round.
      if (tool::command_at(round, position, 2) == 0) {
        made.first.push_back(0.1 * time);
      } else {
        made.compared.push_back(0.1 * factor * time);
      }
    }
  }
  // The same 24 places are shared out a second time, without interleaving: places 0 to 11 go to
  // the first command and 12 to 23 to the other, under the same load and noise.
  for (long place = 0; place < places; ++place) {
    const double time = 0.1 * load(place, places) * noise(place);
    if (place < rounds) {
      made.first_alone.push_back(time);
    } else {
      made.compared_alone.push_back(factor * time);
    }
  }
  return made;
}

struct drift_case {
  const char* name;
  friend void PrintTo(const drift_case& c, std::ostream* os) { *os << c.name; }
  load_shape load;
  double factor;
};

// Loads that change between rounds, as other processes come and go.
constexpr load_shape steady = [](long, long) { return 1.0; };
// Climbs from 1 at place 0 to 1 + 0.3 * 23 / 24, about 1.29, at the last of 24 places, so the two
// runs of a round differ by little more than 1 %.
constexpr load_shape growing = [](long place, long places) {
  return 1 + 0.3 * static_cast<double>(place) / static_cast<double>(places);
};
// Each level lasts six places, that is three whole rounds, so a jump never falls inside a round.
// The 24 places of a series use indexes 0 to 3, which is all that the array holds.
constexpr load_shape jumping = [](long place, long) {
  constexpr double levels[] = {1.0, 2.5, 1.5, 3.0};
  return levels[place / 6];
};
constexpr load_shape swinging = [](long place, long) {
  // The integer division gives both runs of a round the same load: places 4 and 5 both read 2 +
  // sin(2). The load stays between 1 and 3, so no time becomes zero or negative.
  return 2 + std::sin(static_cast<double>(place / 2));
};
// Busy processes that start halfway through the series, and stay.
constexpr load_shape arriving = [](long place, long places) {
  // With 24 places the step comes at place 12, the start of a round, so no round has one run
  // before it and one after.
  return place < places / 2 ? 1.0 : 1.4;
};

const drift_case drift_cases[] = {
    {"SameCommandSteady", steady, 1.0},        {"SameCommandGrowing", growing, 1.0},
    {"SameCommandJumping", jumping, 1.0},      {"SameCommandSwinging", swinging, 1.0},
    {"SameCommandArriving", arriving, 1.0},    {"SlowerCommandSteady", steady, 1.15},
    {"SlowerCommandGrowing", growing, 1.15},   {"SlowerCommandJumping", jumping, 1.15},
    {"SlowerCommandSwinging", swinging, 1.15}, {"SlowerCommandArriving", arriving, 1.15},
};

class Drift : public testing::TestWithParam<drift_case> {};

// The 5 % gate passes a command compared with itself and trips on one 1.15 times it,
// however the load changes between rounds.
TEST_P(Drift, CancelsRoundByRound) {
  const drift_case& c = GetParam();
  const drifted_rounds rounds = drifted(c.load, c.factor);
  const tool::ratio_estimate estimate = tool::paired_ratio(rounds.compared, rounds.first);
  // Twelve rounds without a zero must give an interval; without this check the dereferences below
  // could read an empty optional.
  ASSERT_TRUE(estimate.low);
  EXPECT_NEAR(*estimate.ratio, c.factor, c.factor * 0.02);
  // The true factor must lie within the interval, not merely near the ratio.
  EXPECT_LE(*estimate.low, c.factor);
  EXPECT_GE(*estimate.high, c.factor);
  // The factors in the table are 1.0 and 1.15, one on each side of the 1.05 that a 5 % gate
  // allows, so this expects no trip for the first and a trip for the second.
  EXPECT_EQ(tool::trips({tool::quantity::wall, 5}, estimate), c.factor > 1.05);
}

INSTANTIATE_TEST_SUITE_P(FixedLoads, Drift, testing::ValuesIn(drift_cases),
                         testing::PrintToStringParamName());

// Where one command runs all its runs before the other, the load's change reads as the
// commands' difference.
TEST(Drift, MisleadsASeriesRunAfterTheOther) {
  const drifted_rounds same = drifted(arriving, 1.0);
  // The first command's runs all fall at load 1.0 and the other's all at 1.4, so a command set
  // against itself seems 1.4 times as slow.
  const tool::ratio_estimate alone =
      tool::ratio_of_means(same.compared_alone, same.first_alone);
  EXPECT_NEAR(*alone.ratio, 1.4, 0.02);
  EXPECT_TRUE(tool::trips({tool::quantity::wall, 5}, alone));
  // The same command under the same load stays within the gate once its runs are paired by round.
  EXPECT_FALSE(tool::trips({tool::quantity::wall, 5},
                           tool::paired_ratio(same.compared, same.first)));
  // Processor time that grows by 30 % over the series, 1.10 times as much for the
  // second command: in turn it reads about 1.25, in rounds 1.10.
  const drifted_rounds grown = drifted(growing, 1.10);
  // The load averages 1 + 0.3 * 5.5 / 24, about 1.069, over the first twelve places and about
  // 1.219 over the last twelve. Their quotient of 1.14 times the factor 1.10 makes about 1.25.
  EXPECT_NEAR(*tool::ratio_of_means(grown.compared_alone, grown.first_alone).ratio, 1.25,
              0.01);
  EXPECT_NEAR(*tool::paired_ratio(grown.compared, grown.first).ratio, 1.10, 0.005);
}

struct text_case {
  const char* name;
  friend void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }
  std::vector<tool::run_quantities> compared;
  std::vector<tool::run_quantities> first;
  std::string text;
};

// Each run lists wall, user, system, max RSS and processor time, the last being user plus system:
// 1.1 + 0.2 = 1.3 in the first. For TwoRounds the wall ratios are 1.1 and 1.0, so the ratio is the
// square root of 1.1, shown as 1.05. Two rounds leave one degree of freedom, which is why a
// difference of 10 % between them spreads the interval from 0.57 to 1.92. A zero makes its own
// quantity n/a and leaves the other lines alone.
const text_case text_cases[] = {
    {"TwoRounds",
     {{2.2, 1.1, 0.2, 1000, 1.3}, {2.0, 1.0, 0.2, 1000, 1.2}},
     {{2.0, 1.0, 0.1, 1000, 1.1}, {2.0, 1.0, 0.1, 1000, 1.1}},
     "wall 1.05x baseline [0.57, 1.92]\n"
     "user 1.05x baseline [0.57, 1.92]\n"
     "system 2.00x baseline [2.00, 2.00]\n"
     "max RSS 1.00x baseline [1.00, 1.00]\n"},
    {"OneRound",
     {{3, 1, 0, 500, 1}},
     {{2, 1, 0, 1000, 1}},
     "wall 1.50x baseline, no interval with under 2 rounds\n"
     "user 1.00x baseline, no interval with under 2 rounds\n"
     "system n/a: a run of 0\n"
     "max RSS 0.50x baseline, no interval with under 2 rounds\n"},
    {"NoRound",
     {},
     {},
     "wall n/a: no round ran both\nuser n/a: no round ran both\n"
     "system n/a: no round ran both\nmax RSS n/a: no round ran both\n"},
};

class ComparisonText : public testing::TestWithParam<text_case> {};

TEST_P(ComparisonText, IsOneLineAQuantityButCpu) {
  const text_case& c = GetParam();
  EXPECT_EQ(tool::paired_comparison_text(tool::compare_rounds(c.compared, c.first, {})),
            c.text);
}

INSTANTIATE_TEST_SUITE_P(FixedRounds, ComparisonText, testing::ValuesIn(text_cases),
                         testing::PrintToStringParamName());

TEST(Rounds, AlternateTheirOrder) {
  // Odd rounds run backwards, so over two rounds each command has the same average position:
  // command 0 is at positions 0 and 2, command 1 at 1 and 1. A steady drift then favours none of
  // them.
  const std::vector<std::vector<std::size_t>> expected = {
      {0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {2, 1, 0}};
  for (long round = 0; round < 4; ++round) {
    std::vector<std::size_t> order;
    for (std::size_t position = 0; position < 3; ++position) {
      order.push_back(tool::command_at(round, position, 3));
    }
    EXPECT_EQ(order, expected[static_cast<std::size_t>(round)]) << round;
  }
}

// A run of `wall` seconds, with user and system time half and a quarter of it.
tool::finished_command run_of(double wall, int exit_status = 0) {
  tool::finished_command run{};
  // Rounding to the nearest nanosecond keeps times such as 1.32 s exact, where cutting off the
  // fraction could lose one.
  run.times.wall = static_cast<tarkel::timer::nanosecond_count>(std::llround(wall * 1e9));
  // User and system time are fixed shares of the wall time, so their ratios, and that of their
  // sum, equal the wall ratio in the tests that use these runs.
  run.times.user = run.times.wall / 2;
  run.times.system = run.times.wall / 4;
  run.usage.ru_maxrss = 2048;
  run.exit_status = exit_status;
  return run;
}

// Rounds of injected runs: each command's wall times in the order it runs, and the
// commands in the order they were run. A run whose time is negative fails with status 3.
struct injected_rounds {
  tool::interleaved_series ran;
  std::vector<std::size_t> order;
};

injected_rounds run_injected(const tool::series_plan& plan,
                             const std::vector<std::vector<double>>& walls) {
  injected_rounds made;
  // Counts the runs that each command has had, because its times are listed in its own order and
  // not by place in the series.
  std::vector<std::size_t> next(walls.size(), 0);
  made.ran = tool::run_interleaved(plan, walls.size(), [&](std::size_t command) {
    made.order.push_back(command);
    // at() throws when the series asks for more runs than the case lists, so a run too many fails
    // the test instead of reading past the end.
    const double wall = walls[command].at(next[command]++);
    tool::run_outcome outcome;
    // The sign is only the mark of a failure; the run keeps the positive time, so it can still be
    // paired and compared.
    outcome.command = run_of(std::abs(wall), wall < 0 ? 3 : 0);
    return outcome;
  });
  return made;
}

struct bookkeeping_case {
  const char* name;
  friend void PrintTo(const bookkeeping_case& c, std::ostream* os) { *os << c.name; }
  // In order: the measured rounds, the warm-up rounds before them, and whether to go on after a
  // failed run.
  tool::series_plan plan;
  std::vector<std::vector<double>> walls;
  std::vector<std::size_t> order;
  std::vector<std::size_t> measured;  // of each command
  long paired_rounds;                 // of the second command with the first
  int exit_status;
};

// The order lists commands by index, two or three to a round. In WarmupsAlternateToo the warm-ups
// take rounds 0 and 1 and the measured runs rounds 2 to 4, with one alternation through all five:
// 0 1, 1 0, 0 1, 1 0, 0 1. A failed run still counts as measured, so going on after it leaves all
// three rounds paired, yet the status stays 3. A failed warm-up ends the series before the second
// command has run at all.
const bookkeeping_case bookkeeping_cases[] = {
    {"WarmupsAlternateToo",
     {3, 2, false},
     {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}},
     {0, 1, 1, 0, 0, 1, 1, 0, 0, 1},
     {3, 3},
     3,
     0},
    // The second command runs first in the second round and fails: the first never
    // runs in that round, which pairs nothing.
    {"AFailureEndsTheRounds",
     {3, 0, false},
     {{1, 1, 1}, {2, -2, 2}},
     {0, 1, 1},
     {1, 2},
     1,
     3},
    {"GoingOnAfterAFailure",
     {3, 0, true},
     {{1, 1, 1}, {2, -2, 2}},
     {0, 1, 1, 0, 0, 1},
     {3, 3},
     3,
     3},
    {"AFailedWarmupMeasuresNothing", {3, 1, false}, {{-1}, {2}}, {0}, {0, 0}, 0, 3},
    {"ThreeCommands",
     {2, 0, false},
     {{1, 1}, {2, 2}, {3, 3}},
     {0, 1, 2, 2, 1, 0},
     {2, 2, 2},
     2,
     0},
};

class Bookkeeping : public testing::TestWithParam<bookkeeping_case> {};

TEST_P(Bookkeeping, KeepsEachCommandsRunsAndItsRounds) {
  const bookkeeping_case& c = GetParam();
  const injected_rounds made = run_injected(c.plan, c.walls);
  EXPECT_EQ(made.order, c.order);
  for (std::size_t command = 0; command < c.walls.size(); ++command) {
    EXPECT_EQ(tool::series_of(made.ran, command).measured.size(), c.measured[command])
        << command;
  }
  const tool::paired_runs paired = tool::paired_runs_of(made.ran, 1);
  EXPECT_EQ(paired.compared.size(), static_cast<std::size_t>(c.paired_rounds));
  // Equal lengths are required here because the loop below indexes both lists by the same round.
  ASSERT_EQ(paired.first.size(), paired.compared.size());
  for (std::size_t round = 0; round < paired.first.size(); ++round) {
    // Index 0 is the wall time. Every case gives the first command 1 s and the second 2 s, failed
    // runs included, so a pair that was swapped or took another command's run would show.
    EXPECT_EQ(paired.compared[round][0], 2.0);
    EXPECT_EQ(paired.first[round][0], 1.0);
  }
  EXPECT_EQ(made.ran.all.exit_status(), c.exit_status);
}

INSTANTIATE_TEST_SUITE_P(InjectedRuns, Bookkeeping, testing::ValuesIn(bookkeeping_cases),
                         testing::PrintToStringParamName());

// A failed warm-up run counts as the command's failure, as in a series of its own.
TEST(Bookkeeping, TellsEachCommandsOwnFailure) {
  // Both plans make three rounds in all, 3 + 0 and 2 + 1, to match the three times listed for each
  // command.
  for (const tool::series_plan plan : {tool::series_plan{3, 0, true}, {2, 1, true}}) {
    const injected_rounds made = run_injected(plan, {{1, 1, 1}, {2, -2, 2}});
    EXPECT_FALSE(tool::series_of(made.ran, 0).first_failure);
    ASSERT_TRUE(tool::series_of(made.ran, 1).first_failure);
    EXPECT_EQ(tool::series_of(made.ran, 1).exit_status(), 3);
    EXPECT_EQ(tool::series_of(made.ran, 1).last->times.wall, 2'000'000'000);
  }
}

using tarkel_test::command_line;

// Two commands, the second 1.1 times the first in each of two rounds, reported as
// `words` ask, with the gate at 5 % on wall time.
class Reports : public testing::Test {
 protected:
  std::string report(std::vector<std::string> words) {
    // The caller's words end up between these options and the command, so they are read as further
    // options and can change the form of the report without touching the gate.
    words.insert(words.begin(),
                 {"-r", "2", "--max-slowdown=5", "--compare=./new --fast"});
    words.push_back("./old");
    // Must stay alive while the parsed options are in use, since their command points into its
    // words.
    command_line line(words);
    const tool::options parsed = std::get<tool::options>(line.parse());
    // The first command's words come from the parsed line and the other's from the fixture, which
    // holds the same words that --compare names above.
    const tool::compared_commands compared = tool::compare_commands(
        made_.ran, {parsed.command, compared_argv_.data()}, parsed.gated);
    // The plan is passed along because the report also tells the planned rounds, not just those
    // that ran; it must match the one that made_ was built with.
    if (parsed.json) return tool::compared_json_report(compared, {2, 0, false});
    return tool::compared_report_text(compared, parsed);
  }

  tool::compared_commands compared() {
    return tool::compare_commands(made_.ran, {old_argv_.data(), compared_argv_.data()},
                                  tool::gate{tool::quantity::wall, 5});
  }

  // Both rounds have the ratio 1.1 (1.1 / 1.0 and 1.32 / 1.2), so the interval shrinks to [1.10,
  // 1.10] and lies wholly beyond the 5 % gate.
  injected_rounds made_ = run_injected({2, 0, false}, {{1.0, 1.2}, {1.1, 1.32}});
  std::vector<std::string> old_words_ = {"./old"};
  std::vector<std::string> compared_words_ = {"./new", "--fast"};
  // Members are initialised in the order they are declared, so the words must stand above the
  // pointer arrays made from them.
  std::vector<char*> old_argv_ = tool::argv_of(old_words_);
  std::vector<char*> compared_argv_ = tool::argv_of(compared_words_);
};

TEST_F(Reports, ShowEachCommandThenTheComparisons) {
  // For ./old the wall times 1.0 and 1.2 give a mean and median of 1.1 and a standard deviation of
  // 0.2 / sqrt(2) = 0.141421, which divides by the number of runs less one. User and system lines
  // are half and a quarter of these. The gate has tripped here, but the report does not mention
  // it.
  EXPECT_EQ(report({}),
            "command ./old\n"
            "runs    2\n"
            "               mean         sd     median        min        max\n"
            "wall      1.100000s  0.141421s  1.100000s  1.000000s  1.200000s\n"
            "user      0.550000s  0.070711s  0.550000s  0.500000s  0.600000s\n"
            "system    0.275000s  0.035355s  0.275000s  0.250000s  0.300000s\n"
            "max RSS 2048 KiB\n"
            "command ./new --fast\n"
            "runs    2\n"
            "               mean         sd     median        min        max\n"
            "wall      1.210000s  0.155563s  1.210000s  1.100000s  1.320000s\n"
            "user      0.605000s  0.077782s  0.605000s  0.550000s  0.660000s\n"
            "system    0.302500s  0.038891s  0.302500s  0.275000s  0.330000s\n"
            "max RSS 2048 KiB\n"
            "./new --fast against ./old, 2 rounds\n"
            "wall 1.10x baseline [1.10, 1.10]\n"
            "user 1.10x baseline [1.10, 1.10]\n"
            "system 1.10x baseline [1.10, 1.10]\n"
            "max RSS 1.00x baseline [1.00, 1.00]\n");
}

TEST_F(Reports, InAFormatNameEachCommand) {
  // The format is filled in once for each of the four statistics, with %e as the wall time and %C
  // as the command. It replaces the table of each command, while the comparison lines below keep
  // their usual form.
  EXPECT_EQ(report({"-f", "%e %C"}),
            "command ./old\n"
            "runs    2\n"
            "mean    1.10 ./old\n"
            "median  1.10 ./old\n"
            "min     1.00 ./old\n"
            "max     1.20 ./old\n"
            "command ./new --fast\n"
            "runs    2\n"
            "mean    1.21 ./new --fast\n"
            "median  1.21 ./new --fast\n"
            "min     1.10 ./new --fast\n"
            "max     1.32 ./new --fast\n"
            "./new --fast against ./old, 2 rounds\n"
            "wall 1.10x baseline [1.10, 1.10]\n"
            "user 1.10x baseline [1.10, 1.10]\n"
            "system 1.10x baseline [1.10, 1.10]\n"
            "max RSS 1.00x baseline [1.00, 1.00]\n");
}

TEST_F(Reports, TellWhichGateTripped) {
  EXPECT_EQ(tool::tripped_lines(compared()),
            std::vector<std::string>{"./new --fast: wall is 1.10x baseline [1.10, 1.10], "
                                     "beyond the 5% slowdown allowed"});
  // Every injected run exited with 0, so the 1 comes from the tripped gate.
  EXPECT_EQ(tool::exit_status_of(compared()), 1);
}

TEST_F(Reports, AsJsonHoldTheCommandsAndTheComparisons) {
  const std::string text = report({"--json"});
  std::string error;
  // On bad input the result is empty and the reason is in error, so the check below must come
  // before any member is read.
  const auto json = tool::parse_json(text, error);
  ASSERT_TRUE(json) << error << "\n" << text;
  EXPECT_EQ(*json->member("exit_status")->number(), 1);
  EXPECT_EQ(*json->member("planned_rounds")->number(), 2);
  EXPECT_EQ(*json->member("order")->string(), "alternating");
  const auto& commands = *json->member("commands")->elements();
  ASSERT_EQ(commands.size(), 2u);
  // A command is an array of its words and not one joined string, so words that hold blanks stay
  // apart.
  EXPECT_EQ(*commands[1].member("command")->elements()->at(1).string(), "--fast");
  EXPECT_EQ(commands[1].member("runs")->elements()->size(), 2u);
  EXPECT_NEAR(
      *commands[1].member("statistics")->member("wall_seconds")->member("mean")->number(),
      1.21, 1e-9);
  const auto& comparisons = *json->member("comparisons")->elements();
  // Two commands make one comparison, since the first command is the baseline and has no entry of
  // its own.
  ASSERT_EQ(comparisons.size(), 1u);
  const tool::json_value& comparison = comparisons[0];
  EXPECT_EQ(*comparison.member("command")->elements()->at(0).string(), "./new");
  EXPECT_EQ(*comparison.member("rounds")->number(), 2);
  // Processor time is listed here too, although the text report leaves it out.
  for (const char* quantity : {"wall", "user", "system", "cpu"}) {
    for (const char* end : {"ratio", "low", "high"}) {
      EXPECT_NEAR(*comparison.member(quantity)->member(end)->number(), 1.1, 1e-5)
          << quantity << " " << end;
    }
  }
  EXPECT_NEAR(*comparison.member("rss")->member("ratio")->number(), 1, 1e-9);
  const tool::json_value* gate = comparison.member("gate");
  EXPECT_EQ(*gate->member("on")->string(), "wall");
  // std::get throws if the member is not a boolean, so a "true" written as a string would fail the
  // test.
  EXPECT_EQ(std::get<bool>(gate->member("tripped")->held), true);
}

TEST_F(Reports, ExportATableOfStatisticsAndRatios) {
  // The 3 is the number of decimals for times, so 0.141421 appears as 0.141; the ratios keep two.
  const std::string markdown = tool::markdown_table(compared(), 3);
  EXPECT_EQ(
      markdown.substr(0, markdown.find('\n')),
      "| Command | Runs | Wall mean [s] | Wall sd [s] | Wall median [s] | Wall min [s] "
      "| Wall max [s] | User mean [s] | System mean [s] | Max RSS [KiB] | Wall ratio "
      "| User ratio | System ratio | CPU ratio | Max RSS ratio |");
  // The first command has ratio cells as well, set against itself, so that every row fills the
  // same columns.
  EXPECT_NE(
      markdown.find("\n| `./old` | 2 | 1.100 | 0.141 | 1.100 | 1.000 | 1.200 | 0.550 "
                    "| 0.275 | 2048 | 1.00 [1.00, 1.00] | 1.00 [1.00, 1.00] "
                    "| 1.00 [1.00, 1.00] | 1.00 [1.00, 1.00] | 1.00 [1.00, 1.00] |\n"),
      std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("\n| `./new --fast` | 2 | 1.210 |"), std::string::npos)
      << markdown;
  const std::string csv = tool::csv_table(compared());
  // Rows end in a carriage return and a newline, so the header is what stands before the first
  // such pair.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "command,runs,wall_mean_seconds,wall_sd_seconds,wall_median_seconds,"
            "wall_min_seconds,wall_max_seconds,user_mean_seconds,user_sd_seconds,"
            "user_median_seconds,user_min_seconds,user_max_seconds,system_mean_seconds,"
            "system_sd_seconds,system_median_seconds,system_min_seconds,"
            "system_max_seconds,max_resident_kib,wall_ratio,wall_low,wall_high,"
            "user_ratio,user_low,user_high,system_ratio,system_low,system_high,"
            "cpu_ratio,cpu_low,cpu_high,rss_ratio,rss_low,rss_high");
  EXPECT_NE(csv.find("\r\n./new --fast,2,1.210000000,0.155563492,1.210000000,"
                     "1.100000000,1.320000000,0.605000000,"),
            std::string::npos)
      << csv;
  // After the max RSS come five groups of ratio, low and high: twelve fields of 1.1 for wall,
  // user, system and processor time, then three of 1 for max RSS, which is equal in every run.
  EXPECT_NE(csv.find(",2048,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1.1,1,1,1\r\n"),
            std::string::npos)
      << csv;
}

TEST(ExportedTable, QuotesWhatWouldEndACell) {
  // One run of one command leaves the standard deviation undefined: it reads n/a in Markdown and
  // is an empty field in CSV.
  const injected_rounds made = run_injected({1, 0, false}, {{1.0}});
  std::vector<std::string> words = {"echo", "a|b,\"c\""};
  std::vector<char*> argv = tool::argv_of(words);
  const tool::compared_commands one = tool::compare_commands(made.ran, {argv.data()}, {});
  const std::string markdown = tool::markdown_table(one, 1);
  // A bare '|' would end a Markdown cell, so it gets a backslash; the comma and the quotes need
  // nothing there.
  EXPECT_NE(markdown.find("| `echo a\\|b,\"c\"` | 1 | 1.0 | n/a |"), std::string::npos)
      << markdown;
  // With one command there is nothing to compare, so the ratio columns are left out altogether.
  EXPECT_EQ(markdown.find("ratio"), std::string::npos) << markdown;
  const std::string csv = tool::csv_table(one);
  // The comma and the quotes force the CSV field into quotes, with each inner quote doubled, while
  // the '|' stays as it is.
  EXPECT_NE(csv.find("\r\n\"echo a|b,\"\"c\"\"\",1,1.000000000,,"), std::string::npos)
      << csv;
}

struct option_case {
  const char* name;
  friend void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  const char* complaint;  // null: the options are read
};

// An option may be shortened while it stays unique: --comp is read as --compare, but --export
// could be either export and is refused. The complaint repeats the option as it was typed. In
// TooManyRounds the limit is on all runs together: 1073741823 rounds of 2 commands are 2147483646
// runs, just within a signed 32-bit number, and one round more goes past it.
const option_case option_cases[] = {
    {"Compare", {"-r", "3", "--compare", "./new 'a b'", "--comp=x", "./old"}, nullptr},
    {"GateAndExports",
     {"-r", "3", "--compare=x", "--max-slowdown=5", "--gate-on=cpu", "--prepare=sync",
      "--export-markdown=t.md", "--export-csv=t.csv", "./old"},
     nullptr},
    {"ExportsOfOneCommand", {"-r", "3", "--export-csv", "t.csv", "true"}, nullptr},
    {"CompareWithoutRuns",
     {"--compare=x", "true"},
     "option '--compare' needs -r (see tarkel-time --help)"},
    {"CompareAndBaseline",
     {"-r", "2", "--compare=x", "--baseline=b.json", "true"},
     "options '--compare' and '--baseline' exclude each other (see tarkel-time --help)"},
    {"GateWithoutAComparison",
     {"-r", "2", "--max-slowdown=5", "true"},
     "option '--max-slowdown' needs --baseline or --compare (see tarkel-time --help)"},
    {"UnclosedQuote",
     {"-r", "2", "--comp", "./new 'a", "true"},
     "option '--comp' takes a command as sh would split it, not './new 'a': a single "
     "quote is not closed (see tarkel-time --help)"},
    {"EmptyCommand",
     {"-r", "2", "--compare=", "true"},
     "option '--compare' takes a command as sh would split it, not '': it holds no "
     "words (see tarkel-time --help)"},
    {"PrepareWithAPipe",
     {"--prepare=sync | true", "true"},
     "option '--prepare' takes a command as sh would split it, not 'sync | true': sh "
     "would read the '|' at byte 6 as an operator (see tarkel-time --help)"},
    {"MarkdownWithoutRuns",
     {"--export-markdown=t.md", "true"},
     "option '--export-markdown' needs -r (see tarkel-time --help)"},
    {"CsvWithoutRuns",
     {"--export-csv=t.csv", "true"},
     "option '--export-csv' needs -r (see tarkel-time --help)"},
    {"ExportIsAmbiguous",
     {"--export=t", "true"},
     "ambiguous option '--export' (see "
     "tarkel-time --help)"},
    {"TooManyRounds",
     {"-r", "1073741824", "--compare=x", "true"},
     "--warmup and --runs together take at most 1073741823 rounds of 2 commands (see "
     "tarkel-time --help)"},
};

class CompareOptions : public testing::TestWithParam<option_case> {};

TEST_P(CompareOptions, AreReadOrRefused) {
  const option_case& c = GetParam();
  command_line line(c.words);
  const auto parsed = line.parse();
  if (c.complaint == nullptr) {
    ASSERT_TRUE(std::holds_alternative<tool::options>(parsed))
        << std::get<tool::early_exit>(parsed).complaint;
    return;
  }
  ASSERT_TRUE(std::holds_alternative<tool::early_exit>(parsed));
  const auto& early = std::get<tool::early_exit>(parsed);
  // A refused command line exits with 125, which sets it apart from the 1 of a tripped gate.
  EXPECT_EQ(early.exit_status, 125);
  EXPECT_EQ(early.complaint, c.complaint);
}

INSTANTIATE_TEST_SUITE_P(Options, CompareOptions, testing::ValuesIn(option_cases),
                         testing::PrintToStringParamName());

TEST(CompareOptions, KeepEachCommandsWords) {
  command_line line({"-r", "3", "--compare", "./new 'a b'", "--comp=x", "--prepare",
                     "sh -c 'sync'", "--prepare=sync", "./old"});
  const tool::options parsed = std::get<tool::options>(line.parse());
  // Each --compare adds a command, in the order given, and the quoted blank stays within one word.
  EXPECT_EQ(parsed.compared,
            (std::vector<std::vector<std::string>>{{"./new", "a b"}, {"x"}}));
  // A second --prepare replaces the first, so nothing of the sh -c command is left.
  EXPECT_EQ(parsed.prepare, std::vector<std::string>{"sync"});
}

// A folder of the test's own, which each case makes afresh.
class Tool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders;
    // cases within one process take turns and remove the folder after themselves.
    folder_ = std::filesystem::temp_directory_path() /
              ("tarkel_compare_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // The tool's exit status, run without a shell on `arguments`, its standard error in
  // err_.
  int run_tool(std::vector<std::string> arguments) {
    // The tool's path becomes argv[0]. It is also the file to run, as posix_spawn does not search
    // PATH.
    arguments.insert(arguments.begin(), TARKEL_TIME);
    std::vector<char*> argv = tarkel::tool::argv_of(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to a file that is read after the exit, so no pipe can fill up and stall
    // the child. The commands that the tool runs inherit it, unless the tool redirects them, so
    // their messages may land there too.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int error =
        ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly; -1 cannot be mistaken for an exit status,
    // which is never negative.
    if (error != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated until the
    // child is collected and status is filled in.
    while (::waitpid(child, &status, 0) < 0) {
    }
    err_ = contents_of(path("err"));
    // A child ended by a signal gives 128 plus the signal's number, as in sh: signal 9 reads as
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static std::string contents_of(const std::string& file) {
    std::ostringstream text;
    // A file that cannot be opened reads as empty text, so a missing file shows up as a failed
    // comparison and not as an exception.
    text << std::ifstream(file).rdbuf();
    return text.str();
  }

  // growing_burn's command line: `milliseconds` times `factor`, growing by 30 % over
  // `runs` runs counted in the shared file "count".
  std::string burn(double factor, int runs) const {
    // The line is split at blanks later, by the tool for --compare and by a string stream for the
    // measured command, so neither path may hold blanks or characters special to sh. to_string
    // writes six decimals: a factor of 1.1 is passed as 1.100000.
    return std::string(GROWING_BURN) + " " + path("count") + " 40 " +
           std::to_string(factor) + " 0.3 " + std::to_string(runs);
  }

  std::filesystem::path folder_;
  std::string err_;
};

// Processor time that grows by 30 % over the series, the second command's 1.10 times the
// first's at every moment, reads 1.10 from the rounds. The commands burn processor time
// by construction, counted from their start, so that the load cannot change it.
TEST_F(Tool, ProcessorTimeThatGrowsReadsTheFactorBetweenTheCommands) {
  if (EMULATED)
    GTEST_SKIP() << "an emulator's start takes more processor time than a run";
  const std::string report = path("report.json");
  // Twenty runs are ten rounds of two commands. Both commands advance the same count file, so the
  // growth follows the place in the whole series and not each command's own runs.
  const std::string command = burn(1.0, 20);
  std::vector<std::string> arguments = {"-r",
                                        "10",
                                        "--json",
                                        "-o",
                                        report,
                                        "--compare=" + burn(1.10, 20),
                                        "--max-slowdown=5",
                                        "--gate-on=cpu"};
  // The measured command is given to the tool as separate arguments, unlike the one in --compare,
  // which is a single string that the tool splits.
  std::istringstream words(command);
  for (std::string word; words >> word;) arguments.push_back(word);
  ASSERT_EQ(run_tool(arguments), 1) << err_;
  // The open end lets the measured ratio be anything from 1.10 to 1.19.
  EXPECT_NE(err_.find(": cpu is 1.1"), std::string::npos) << err_;
  std::string error;
  const auto json = tool::parse_json(contents_of(report), error);
  ASSERT_TRUE(json) << error;
  const tool::json_value& cpu =
      *json->member("comparisons")->elements()->at(0).member("cpu");
  // Real processor time varies, so 3 % is allowed here, about 1.067 to 1.133, where the injected
  // rounds are held to far closer figures.
  EXPECT_NEAR(*cpu.member("ratio")->number(), 1.10, 1.10 * 0.03);
  EXPECT_LE(*cpu.member("low")->number(), 1.10);
  EXPECT_GE(*cpu.member("high")->number(), 1.10);
  // Shows that all twenty runs took place and were counted, so the growth covered its full range.
  EXPECT_EQ(contents_of(path("count")), "20\n");
}

TEST_F(Tool, TheSameCommandPassesTheGate) {
  if (EMULATED)
    GTEST_SKIP() << "an emulator's start takes more processor time than a run";
  // Six rounds of two commands make the twelve runs that burn is told to expect.
  std::vector<std::string> arguments = {"-r", "6", "--compare=" + burn(1.0, 12),
                                        "--max-slowdown=5", "--gate-on=cpu"};
  std::istringstream words(burn(1.0, 12));
  for (std::string word; words >> word;) arguments.push_back(word);
  EXPECT_EQ(run_tool(arguments), 0) << err_;
  // Without -o the report goes to standard error, which is where the comparison's heading is
  // found.
  EXPECT_NE(err_.find(" against " + std::string(GROWING_BURN)), std::string::npos)
      << err_;
}

TEST_F(Tool, PreparesEveryRunAndExportsItsTables) {
  const std::string log = path("prepared");
  // The tool splits the preparation without a shell, so the redirection has to be inside the words
  // given to sh -c. Each run of it adds one empty line to the log, which makes the preparations
  // countable.
  ASSERT_EQ(run_tool({"-r", "2", "--warmup=1", "--prepare=sh -c 'echo >> " + log + "'",
                      "--compare=true", "--export-markdown=" + path("t.md"),
                      "--export-csv=" + path("t.csv"), "true"}),
            0)
      << err_;
  // A warm-up round and two measured ones, of two commands each.
  EXPECT_EQ(contents_of(log), std::string(6, '\n'));
  EXPECT_EQ(contents_of(path("t.md")).substr(0, 12), "| Command | ");
  EXPECT_EQ(contents_of(path("t.csv")).substr(0, 13), "command,runs,");
}

TEST_F(Tool, AFailedPreparationEndsTheSeries) {
  // The preparation fails before the first run. The tool exits with its own 125 and not the
  // preparation's 4, and it still reports the series, with 0 of the 3 runs made.
  EXPECT_EQ(run_tool({"-r", "3", "--prepare=sh -c 'exit 4'", "--compare=true", "true"}),
            125);
  EXPECT_NE(err_.find("tarkel-time: the --prepare command 'sh' exited with status 4\n"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("runs    0 of 3\n"), std::string::npos) << err_;
}

TEST_F(Tool, AnExportThatCannotBeOpenedRunsNothing) {
  const std::string marker = path("ran");
  // The folder "none" does not exist, so the table cannot be opened. The command would create the
  // marker file, so its absence below shows that the exports are opened before the first run.
  EXPECT_EQ(run_tool({"-r", "1", "--export-csv=" + path("none/t.csv"), "touch", marker}),
            125);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(err_.find("cannot open '" + path("none/t.csv") + "'"), std::string::npos)
      << err_;
}

}  // namespace
