// Series compared with a baseline: the interval on fixed runs, the gate, the baseline's
// file, and once the tool itself with real commands.
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "comparison.hpp"
#include "json_report.hpp"
#include "json_value.hpp"
#include "run_series.hpp"

namespace {

namespace tool = tarkel::tool;

// Upper 2.5 % points of Student's t, from published tables.
struct quantile_case {
  // Given as a double, because the Welch-Satterthwaite formula seldom yields a whole number.
  double degrees_of_freedom;
  double expected;
};

class StudentT : public testing::TestWithParam<quantile_case> {};

// The tolerance is relative, one part in 10^8, because the expected values run from 12.7 down to
// 1.96.
TEST_P(StudentT, MatchesTheTables) {
  const auto& c = GetParam();
  EXPECT_NEAR(tool::student_t_quantile(0.025, c.degrees_of_freedom), c.expected,
              c.expected * 1e-8);
}

// From one degree of freedom, where the tail is heaviest, to 1000, where the value is already
// close to the normal distribution's 1.96.
INSTANTIATE_TEST_SUITE_P(
    Quantiles, StudentT,
    testing::Values(quantile_case{1, 12.706204736}, quantile_case{2, 4.302652730},
                    quantile_case{4, 2.776445105}, quantile_case{10, 2.228138852},
                    quantile_case{30, 2.042272456}, quantile_case{1000, 1.962339081}));

// Six runs with a mean of 0.10 and a sample variance of 0.0002, so the standard error of the mean
// is about 5.8 % of it.
const std::vector<double> base_runs{0.10, 0.11, 0.09, 0.10, 0.12, 0.08};

// Multiplies mean and spread alike, so the relative spread stays the same and a scaled series
// against its original keeps 10 degrees of freedom, 5 from each side.
std::vector<double> scaled(const std::vector<double>& runs, double factor) {
  std::vector<double> result;
  for (const double run : runs) result.push_back(run * factor);
  return result;
}

// Expected figures from an independent computation of the same interval (Python, with
// the tables' t): runs whose two sides have equal relative spread, so that the
// Welch-Satterthwaite degrees of freedom are whole.
struct interval_case {
  const char* name;
  friend void PrintTo(const interval_case& c, std::ostream* os) { *os << c.name; }
  std::vector<double> now;
  std::vector<double> before;
  // Nothing when either mean is zero. The two bounds are also missing when a side has a single
  // run, even though the ratio exists.
  std::optional<double> ratio;
  std::optional<double> low;
  std::optional<double> high;
};

// The bounds lie evenly about the ratio on a logarithmic scale. For {2, 4, 6} against {1, 2, 3}
// each mean has a relative error of 0.2887, together 0.4082. Times 2.7764, the t for 4 degrees of
// freedom, that is 1.1335, and 2 divided and multiplied by e^1.1335 gives 0.644 and 6.213. A side
// without spread adds neither error nor degrees of freedom, and with no spread at all both bounds
// equal the ratio.
const interval_case interval_cases[] = {
    {"EqualSeries", base_runs, base_runs, 1.0, 0.8336623827344521, 1.1995263558851637},
    {"OneAndAHalfTimes", scaled(base_runs, 1.5), base_runs, 1.5, 1.2504935741016783,
     1.7992895338277455},
    {"ThreeRunsEach", {2, 4, 6}, {1, 2, 3}, 2.0, 0.6438227735365533, 6.212889888979515},
    {"OneSideWithoutSpread",
     {5, 5, 5, 5},
     {1, 2, 3},
     2.5,
     0.721965356394711,
     8.65692507907958},
    {"NoSpreadAtAll", {2, 2}, {1, 1}, 2.0, 2.0, 2.0},
    {"OneRunNow", {3}, {1, 2, 3}, 1.5, std::nullopt, std::nullopt},
    {"OneRunBefore", {1, 2, 3}, {4}, 0.5, std::nullopt, std::nullopt},
    {"MeanOfZero", {0, 0}, {1, 2}, std::nullopt, std::nullopt, std::nullopt},
    {"BaselineMeanOfZero", {1, 2}, {0, 0}, std::nullopt, std::nullopt, std::nullopt},
};

class Interval : public testing::TestWithParam<interval_case> {};

// Two missing values count as equal. If only one is missing the assertion leaves the function, so
// the comparison below never reads an empty optional.
void expect_near(const std::optional<double>& actual,
                 const std::optional<double>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value());
  if (expected) {
    EXPECT_NEAR(*actual, *expected, *expected * 1e-8);
  }
}

// Checks the ratio and both bounds separately, so a failure in one does not hide the others.
TEST_P(Interval, IsTheReferenceComputation) {
  const auto& c = GetParam();
  const tool::ratio_estimate estimate = tool::ratio_of_means(c.now, c.before);
  expect_near(estimate.ratio, c.ratio);
  expect_near(estimate.low, c.low);
  expect_near(estimate.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(FixedRuns, Interval, testing::ValuesIn(interval_cases),
                         testing::PrintToStringParamName());

// A run of `wall` seconds, with user and system time half and a quarter of it.
tool::finished_command run_of(double wall) {
  // The braces zero every field, so a run counts as successful unless series_of gives it another
  // exit status.
  tool::finished_command run{};
  // The cast drops any fraction of a nanosecond, far below the tolerances used here.
  run.times.wall = static_cast<tarkel::timer::nanosecond_count>(wall * 1e9);
  run.times.user = run.times.wall / 2;
  run.times.system = run.times.wall / 4;
  // The same for every run whatever its wall time, so the resident set always compares as 1.00
  // with no spread.
  run.usage.ru_maxrss = 2048;
  return run;
}

// Builds the baseline in memory from the same made-up runs. "base.json" is only a name to report;
// no file is written.
tool::baseline baseline_of(const std::vector<double>& walls) {
  tool::baseline before{"base.json", {"work"}, {}};
  for (const double wall : walls)
    before.runs.push_back(tool::quantities_of(run_of(wall)));
  return before;
}

// The series as run_series makes it from injected runs: no clock takes part.
tool::series series_of(const std::vector<double>& walls, int failing_status = 0) {
  // Captured by reference, so it moves on by one with each call. run_series must not ask for more
  // runs than `walls` holds.
  std::size_t next = 0;
  return tool::run_series({static_cast<int>(walls.size()), 0, false}, [&] {
    tool::finished_command run = run_of(walls[next++]);
    // `next` has already moved on, so only the last run gets the failing status; the ones before
    // it succeed.
    if (next == walls.size()) run.exit_status = failing_status;
    tool::run_outcome outcome;
    outcome.command = run;
    return outcome;
  });
}

struct gate_case {
  const char* name;
  friend void PrintTo(const gate_case& c, std::ostream* os) { *os << c.name; }
  std::vector<double> now;
  std::vector<double> before;
  // The quantity compared and the slowdown allowed, in percent: 10 means a limit of 1.10 times the
  // baseline.
  tool::gate gated;
  int failing_status;
  // Kept apart from the exit status because a gate can trip while the command's own failure
  // decides the status.
  bool tripped;
  int exit_status;
};

// The gate looks at the interval's lower bound, not at the ratio. At 1.5 times the baseline that
// bound is 1.25: above a limit of 1.10, so the gate trips, but below 1.30, so it passes. A single
// run of 10 s against 0.1 s is 100 times slower, yet it has no interval and cannot trip.
const gate_case gate_cases[] = {
    {"EqualSeriesPass", base_runs, base_runs, {tool::quantity::wall, 10}, 0, false, 0},
    {"OneAndAHalfTimesTrips",
     scaled(base_runs, 1.5),
     base_runs,
     {tool::quantity::wall, 10},
     0,
     true,
     1},
    {"WithinTheAllowance",
     scaled(base_runs, 1.5),
     base_runs,
     {tool::quantity::wall, 30},
     0,
     false,
     0},
    {"OnProcessorTime",
     scaled(base_runs, 1.5),
     base_runs,
     {tool::quantity::cpu, 10},
     0,
     true,
     1},
    {"OnTheResidentSet",
     scaled(base_runs, 1.5),
     base_runs,
     {tool::quantity::max_rss, 10},
     0,
     false,
     0},
    {"TheCommandsFailureStands",
     scaled(base_runs, 1.5),
     base_runs,
     {tool::quantity::wall, 10},
     3,
     true,
     3},
    {"TooFewRunsNeverTrip", {10.0}, base_runs, {tool::quantity::wall, 10}, 0, false, 0},
};

class Gate : public testing::TestWithParam<gate_case> {};

// Takes the whole path from injected runs through compare() to the exit status, without a clock or
// a process.
TEST_P(Gate, TripsOnlyOnAnIntervalAboveTheLimit) {
  const auto& c = GetParam();
  const tool::series done = series_of(c.now, c.failing_status);
  const tool::comparison compared =
      tool::compare(done.measured, baseline_of(c.before), c.gated);
  EXPECT_EQ(compared.tripped, c.tripped);
  EXPECT_EQ(tool::exit_status_of(done, compared), c.exit_status);
}

INSTANTIATE_TEST_SUITE_P(FixedRuns, Gate, testing::ValuesIn(gate_cases),
                         testing::PrintToStringParamName());

// The bounds 1.2505 and 1.7993 are rounded to two places. User and system time are fixed fractions
// of the wall time, so their lines show the same figures.
TEST(ComparisonText, IsOneLineAQuantity) {
  const tool::series done = series_of(scaled(base_runs, 1.5));
  tool::baseline before = baseline_of(base_runs);
  EXPECT_EQ(tool::comparison_text(tool::compare(done.measured, before, std::nullopt)),
            "wall 1.50x baseline [1.25, 1.80] (95% confidence; baseline of 6 runs)\n"
            "user 1.50x baseline [1.25, 1.80] (95% confidence; baseline of 6 runs)\n"
            "system 1.50x baseline [1.25, 1.80] (95% confidence; baseline of 6 runs)\n"
            "max RSS 1.00x baseline [1.00, 1.00] (95% confidence; baseline of 6 runs)\n");
  // Leaves a single baseline run of 0.10 s. The ratio is still 1.50, but one side now has too few
  // runs for an interval.
  before.runs.resize(1);
  const tool::comparison compared = tool::compare(done.measured, before, std::nullopt);
  // 80 characters hold the first line, its line feed and the "us" of the next line, so the test
  // also sees where the second line begins.
  EXPECT_EQ(tool::comparison_text(compared).substr(0, 80),
            "wall 1.50x baseline, no interval with under 2 runs a side (baseline of 1 "
            "run)\nus");
}

// Writes a report and reads it back with the tool's own parser, so writer and reader are checked
// against each other.
TEST(ComparisonJson, HoldsTheFiguresAndTheBaseline) {
  const tool::series done = series_of(scaled(base_runs, 1.5));
  const tool::baseline before = baseline_of(base_runs);
  const tool::comparison compared =
      tool::compare(done.measured, before, tool::gate{tool::quantity::wall, 10});
  // The command is passed as main() would pass it, as writable strings with a null pointer after
  // the last.
  std::string words[] = {"work", "--fast"};
  char* argv[] = {words[0].data(), words[1].data(), nullptr};
  const tool::compared_series against{compared, before};
  const std::string text = tool::json_report_of(done, {6, 0, false}, argv, &against);
  std::string error;
  const auto report = tool::parse_json(text, error);
  ASSERT_TRUE(report) << error;
  const tool::json_value* comparison = report->member("comparison");
  // Ends the test here if the object is missing, since the lines below dereference the pointer.
  ASSERT_NE(comparison, nullptr) << text;
  EXPECT_EQ(*comparison->member("baseline_file")->string(), "base.json");
  // The baseline's command is "work" alone, while the series was given "work --fast" as its own.
  EXPECT_EQ(*comparison->member("baseline_command")->elements()->at(0).string(), "work");
  EXPECT_EQ(*comparison->member("baseline_runs")->number(), 6);
  const tool::json_value* wall = comparison->member("wall");
  EXPECT_NEAR(*wall->member("ratio")->number(), 1.5, 1e-6);
  // The wider tolerance allows for the expected bounds being written to only five decimals.
  EXPECT_NEAR(*wall->member("low")->number(), 1.25049, 1e-5);
  EXPECT_NEAR(*wall->member("high")->number(), 1.79929, 1e-5);
  const tool::json_value* gate = comparison->member("gate");
  EXPECT_EQ(*gate->member("on")->string(), "wall");
  EXPECT_EQ(*gate->member("max_slowdown_percent")->number(), 10);
  // std::get throws if the member holds anything but a boolean, so its type is checked along with
  // its value.
  EXPECT_EQ(std::get<bool>(gate->member("tripped")->held), true);
}

struct json_case {
  const char* name;
  friend void PrintTo(const json_case& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::optional<std::string> string_member;  // what "s" holds, where the text is JSON
};

const json_case json_cases[] = {
    {"Escapes", R"({"s":"a\"b\\c\/d\n\t"})", std::string("a\"b\\c/d\n\t")},
    {"UnicodeEscapes", R"({"s":"\u00e9\u20ac\ud83d\ude00"})",
     std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
    {"SpaceAround", " \n{ \"s\" : \"x\" , \"n\" : [1, -2.5e3, true, null] }\n",
     std::string("x")},
    {"Empty", "", std::nullopt},
    {"Unclosed", R"({"s":"x")", std::nullopt},
    {"TrailingText", R"({"s":"x"} x)", std::nullopt},
    {"TrailingComma", R"({"s":"x",})", std::nullopt},
    {"LoneLowSurrogate", R"({"s":"\udc00"})", std::nullopt},
    {"HalfAPair", R"({"s":"\ud83dx"})", std::nullopt},
    {"BadEscape", R"({"s":"\x"})", std::nullopt},
    {"ControlByte", "{\"s\":\"\x01\"}", std::nullopt},
    {"PlusSign", R"({"n":+1})", std::nullopt},
    {"TooDeep", std::string(100, '[') + std::string(100, ']'), std::nullopt},
};

class Json : public testing::TestWithParam<json_case> {};

// A text that must be read is judged by its member "s", a text that must be refused by an error
// that says at which byte.
TEST_P(Json, IsReadOrRefused) {
  const auto& c = GetParam();
  std::string error;
  const auto value = tool::parse_json(c.text, error);
  ASSERT_EQ(value.has_value(), c.string_member.has_value()) << error;
  if (value) {
    EXPECT_EQ(*value->member("s")->string(), *c.string_member);
  } else {
    EXPECT_NE(error.find("at byte"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Json, testing::ValuesIn(json_cases),
                         testing::PrintToStringParamName());

// A file in the test's own folder, which each case makes afresh.
class Files : public testing::Test {
 protected:
  // A folder no other process has, nor a killed run with the same process id left.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarkel_baseline_test.XXXXXX").string();
    // mkdtemp() replaces the X's in the string's own buffer, so `pattern` holds the real name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The temporary stream is closed at the end of its statement, so the contents are on disk before
  // the path is returned. path() below only forms a name and creates nothing.
  std::string file(const std::string& name, const std::string& contents) const {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << contents;
    return path;
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

// A run's record with the given wall time.
std::string a_run(const std::string& wall) {
  // The wall time comes as text, so a case can insert a number such as 1e999, which no double can
  // hold.
  return R"({"wall_seconds":)" + wall +
         R"(,"user_seconds":0.1,"system_seconds":0,"max_resident_kib":1000})";
}

struct bad_baseline_case {
  const char* name;
  friend void PrintTo(const bad_baseline_case& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> contents;  // nothing: no such file
  const char* complaint;
};

// Most of these are valid JSON and fail on what they mean: no "runs", an empty list, a failed
// series or an impossible time. 1e999 is read as infinity, and the complaint counts runs from 1,
// so the second record is "run 2".
const bad_baseline_case bad_baseline_cases[] = {
    {"Missing", std::nullopt, "No such file or directory"},
    {"NotJson", "wall 1.2s\n", "not JSON: "},
    {"OneRun", R"({"command":["true"],"exit_status":0,"wall_seconds":0.001})",
     "no per-run records"},
    {"NoObject", "[1, 2]", "no per-run records"},
    {"NoRuns", R"({"runs":[]})", "no runs"},
    {"RunWithoutTimes", R"({"runs":[{"wall_seconds":1}]})", "run 1 lacks a number"},
    {"FailedSeries", R"({"exit_status":3,"runs":[)" + a_run("0.1") + "]}",
     "exit_status is 3: its series failed"},
    {"InfiniteTime",
     R"({"exit_status":0,"runs":[)" + a_run("0.1") + "," + a_run("1e999") + "]}",
     "run 2's wall_seconds is inf, which no measurement gives"},
    {"NegativeTime", R"({"runs":[)" + a_run("-0.5") + "]}",
     "run 1's wall_seconds is -0.5, which no measurement gives"},
    {"BeyondAnyMeasurement", R"({"runs":[)" + a_run("1e12") + "]}",
     "run 1's wall_seconds is 1e+12, which no measurement gives"},
};

class BadBaseline : public Files,
                    public testing::WithParamInterface<bad_baseline_case> {};

TEST_P(BadBaseline, IsRefusedWithWhatIsWrong) {
  const auto& c = GetParam();
  // Without contents only the name is formed, so load_baseline meets a path where no file exists.
  const std::string base =
      c.contents ? file("base.json", *c.contents) : path("base.json");
  const auto loaded = tool::load_baseline(base.c_str());
  // load_baseline returns either a baseline or a string that says what is wrong. The assertion
  // must hold before the string is read below.
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find(c.complaint), std::string::npos)
      << std::get<std::string>(loaded);
}

INSTANTIATE_TEST_SUITE_P(Files, BadBaseline, testing::ValuesIn(bad_baseline_cases),
                         testing::PrintToStringParamName());

// The tool's exit status, with its standard error in `err`.
int run_tool(const std::string& arguments, const std::string& err) {
  // The shell that system() starts splits the words and does the redirection, so arguments and
  // paths must hold no spaces or special characters.
  const int status = std::system((TARKEL_TIME " " + arguments + " 2>" + err).c_str());
  // A death by signal is turned into 128 plus the signal's number, as shells do, so it cannot pass
  // for a normal status below 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string contents_of(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

using Tool = Files;

TEST_F(Tool, ABadBaselineIsRefusedBeforeTheCommandRuns) {
  const std::string base = file("base.json", "{");
  // `touch` would create this file, so its absence shows that the command never ran.
  const std::string marker = path("ran");
  EXPECT_EQ(run_tool("-r 2 --baseline " + base + " touch " + marker, path("err")), 125);
  EXPECT_FALSE(std::filesystem::exists(marker));
  const std::string err = contents_of(path("err"));
  EXPECT_NE(err.find("cannot compare with '" + base + "': not JSON"), std::string::npos)
      << err;
}

// The slower command spends half as much processor time again as the baseline's, which
// no load on the machine changes, and the gate is on processor time.
TEST_F(Tool, ASlowerCommandTripsTheGate) {
  const std::string base = path("base.json");
  // This run writes the baseline that the next one reads, so the test stops here if it fails.
  ASSERT_EQ(run_tool("-r 10 --json -o " + base + " " BUSY_CHILD " 20", path("err")), 0);
  // 30 against 20 is about 1.5 times the processor time, well beyond the limit of 1.05. The
  // command itself succeeds, so the 1 comes from the gate.
  EXPECT_EQ(run_tool("-r 10 --baseline " + base + " --max-slowdown 5 --gate-on cpu " +
                         BUSY_CHILD " 30",
                     path("err")),
            1);
  const std::string err = contents_of(path("err"));
  // The two commands differ in their last argument. That earns a warning, but the comparison is
  // still made.
  EXPECT_NE(err.find("warning: the baseline '" + base + "' timed another command"),
            std::string::npos)
      << err;
  // The line feed in front ties the match to the start of a line, where the comparison names its
  // quantity.
  EXPECT_NE(err.find("\nuser 1."), std::string::npos) << err;
  EXPECT_NE(err.find("tarkel-time: cpu is 1."), std::string::npos) << err;
  EXPECT_NE(err.find("beyond the 5% slowdown allowed"), std::string::npos) << err;
}

struct option_case {
  const char* name;
  friend void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  const char* complaint;  // null: the options are read
};

// The options form a chain: --gate-on needs --max-slowdown, which needs --baseline, which needs
// -r. Values are accepted after "=" or as the next word, and "-1" in that place is taken as the
// value, not as an option.
const option_case option_cases[] = {
    {"BaselineWithRuns", {"-r", "3", "--baseline", "b.json", "true"}, nullptr},
    {"Gate",
     {"-r", "3", "--baseline=b.json", "--max-slowdown=2.5", "--gate-on=rss", "true"},
     nullptr},
    {"BaselineWithoutRuns", {"--baseline", "b.json", "true"}, "'--baseline' needs -r"},
    {"GateWithoutBaseline",
     {"-r", "3", "--max-slowdown", "10", "true"},
     "'--max-slowdown' needs --baseline"},
    {"QuantityWithoutGate",
     {"-r", "3", "--baseline", "b.json", "--gate-on", "wall", "true"},
     "'--gate-on' needs --max-slowdown"},
    {"NegativeSlowdown",
     {"-r", "3", "--baseline", "b.json", "--max-slowdown", "-1", "true"},
     "takes a percentage from 0 up, not '-1'"},
    {"SlowdownNotANumber",
     {"-r", "3", "--baseline", "b.json", "--max-slowdown", "ten", "true"},
     "takes a percentage from 0 up, not 'ten'"},
    {"UnknownQuantity",
     {"-r", "3", "--baseline", "b.json", "--max-slowdown", "5", "--gate-on", "io",
      "true"},
     "takes wall, user, system, cpu or rss, not 'io'"},
};

class BaselineOptions : public testing::TestWithParam<option_case> {};

TEST_P(BaselineOptions, AreReadOrRefused) {
  const auto& c = GetParam();
  std::vector<std::string> words = c.words;
  // The program's name goes in before any pointer is taken, because inserting moves the strings
  // and would leave earlier pointers dangling.
  words.insert(words.begin(), "tarkel-time");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The count leaves out the null pointer at the end, as argc does.
  const auto parsed = tool::parse(static_cast<int>(words.size()), argv.data());
  if (c.complaint == nullptr) {
    ASSERT_TRUE(std::holds_alternative<tool::options>(parsed));
    EXPECT_STREQ(std::get<tool::options>(parsed).baseline, "b.json");
    // A successful parse holds options, not an early_exit, so the checks below do not apply to it.
    return;
  }
  ASSERT_TRUE(std::holds_alternative<tool::early_exit>(parsed));
  const auto& early = std::get<tool::early_exit>(parsed);
  EXPECT_EQ(early.exit_status, 125);
  EXPECT_NE(early.complaint.find(c.complaint), std::string::npos) << early.complaint;
}

INSTANTIATE_TEST_SUITE_P(Options, BaselineOptions, testing::ValuesIn(option_cases),
                         testing::PrintToStringParamName());

// The table above checks only that good options are accepted; this checks the values they leave in
// the gate.
TEST(BaselineOptions, NameTheGatedQuantity) {
  std::string words[] = {"tarkel-time",    "-r", "2",         "--baseline", "b",
                         "--max-slowdown", "7",  "--gate-on", "cpu",        "true"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto parsed = tool::parse(static_cast<int>(std::size(words)), argv.data());
  const auto& gated = std::get<tool::options>(parsed).gated;
  // The gate is optional, so it has to be present before its fields are read.
  ASSERT_TRUE(gated);
  EXPECT_EQ(gated->on, tool::quantity::cpu);
  EXPECT_EQ(gated->max_slowdown_percent, 7);
}

}  // namespace
