// A series of runs: what ends it, what counts, and its report.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

// A series of runs of a command that counts its runs in the file "runs", its number
// there being $n.
struct series_case {
  const char* name;
  friend void PrintTo(const series_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> options;
  std::string script;  // run by sh after n is set
  std::ptrdiff_t runs;
  int status;
  std::string err;  // a regular expression
};

class TarkelTimeSeries : public TarkelTime,
                         public testing::WithParamInterface<series_case> {};

TEST_P(TarkelTimeSeries, RunsTheCommandAsAsked) {
  const series_case& c = GetParam();
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(),
                   {"sh", "-c", "echo >>runs; n=$(wc -l <runs); " + c.script});
  const run_result result = run(arguments);
  EXPECT_EQ(lines(read_file(path("runs"))), c.runs);
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
}

std::string table_of(const std::string& runs) {
  // The standard deviation of a single run is n/a.
  const std::string row = R"(  +\d+\.\d{6}s  +(\d+\.\d{6}s|n/a)(  +\d+\.\d{6}s){3}\n)";
  return "runs    " + runs + R"(\n +mean +sd +median +min +max\n)" + "wall    " + row +
         "user    " + row + "system  " + row + R"(max RSS \d+ KiB\n)";
}

const series_case series_cases[] = {
    {"Runs", {"-r", "3"}, "", 3, 0, table_of("3")},
    // The warm-up runs, which take 0.3 s each, are not measured.
    {"WarmupRunsAreNotMeasured",
     {"--warmup=2", "--runs=3", "-f", "%e"},
     "[ $n -gt 2 ] || sleep 0.3",
     5,
     0,
     R"(runs    3\nmean    0\.0\d\nmedian  0\.0\d\nmin     0\.0\d\nmax     0\.0\d\n)"},
    {"AFailureStops",
     {"-r", "4"},
     "exit $((n == 2))",
     2,
     1,
     complaint("run 2 of 4 exited with status 1; the series stops there") +
         exited_with(1) + table_of("2 of 4")},
    {"AFailureByASignalStops",
     {"-r", "4", "-f", "%x"},
     "[ $n -lt 3 ] || kill -KILL $$",
     3,
     128 + SIGKILL,
     complaint("run 3 of 4 was terminated by signal 9; the series stops there") +
         terminated_by(SIGKILL) + R"(runs    3 of 4\n(\w+ +137\n){4})"},
    {"AFailedLastRunIsNotCutShort",
     {"-r", "2", "-f", "%x"},
     "exit $((n == 2))",
     2,
     1,
     exited_with(1) + R"(runs    2\n(\w+ +1\n){4})"},
    {"IgnoringFailuresCountsThem",
     {"-i", "-r", "4"},
     "exit $((n % 2 * 3))",
     4,
     3,
     exited_with(3) + table_of(R"(4 \(2 failed\))")},
    {"AFailedWarmupStops",
     {"-q", "--warmup", "2", "-r", "2"},
     "exit $((n == 1))",
     1,
     1,
     R"(runs    0 of 2\n)"},
    // The last run takes 3 s, some hundred times the others.
    {"AFarRunIsWarnedOfAsAnOutlier",
     {"-r", "6"},
     "[ $n -lt 6 ] || sleep 3",
     6,
     0,
     table_of("6") +
         R"(tarkel-time: warning: run 6 of 6 is an outlier, far from the median wall )"
         R"(time of \d+\.\d{6}s \(run 6: \d+\.\d{6}s\); warm-up runs \(--warmup\) or a )"
         R"(quieter machine may help\n)"},
    {"WarmupWithoutRunsReportsOneRun",
     {"--warmup=2", "-f", "%x"},
     "exit $n",
     1,
     1,
     complaint("warm-up run 1 of 2 exited with status 1; the series stops there") +
         exited_with(1) + "1\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, TarkelTimeSeries, testing::ValuesIn(series_cases),
                         [](const auto& info) { return info.param.name; });

// A signal meant for the command ends the run it reaches, as in a single run, and the
// series with it, failures ignored or not.
TEST_F(TarkelTime, SignalEndsTheSeries) {
  if (thread_sanitizer) {
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until the wait returns";
  }
  std::vector<std::string> arguments = {"-i", "-r", "5"};
  arguments.insert(arguments.end(), sleeper.begin(), sleeper.end());
  const run_result result = run(arguments, signalled(sender::test_to_program, SIGTERM));
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(terminated_by(SIGTERM) + table_of(R"(1 of 5 \(1 failed\))"))))
      << result.err;
  EXPECT_EQ(lines(result.out), 1);
}

// A command that is gone after its second run: the series ends there with the report of
// the two runs and the status of a command not found, failures ignored or not.
struct vanishing_case {
  const char* name;
  friend void PrintTo(const vanishing_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> options;
  std::string err;     // a regular expression for what follows the complaint
  std::string report;  // one for the file "report", where not empty
};

class TarkelTimeVanishing : public TarkelTime,
                            public testing::WithParamInterface<vanishing_case> {};

TEST_P(TarkelTimeVanishing, EndsTheSeriesWithTheRunsSoFar) {
  const std::string command = path("vanishing");
  std::ofstream(command)
      << "#!/bin/sh\necho >>runs\n[ $(wc -l <runs) -lt 2 ] || rm \"$0\"\n";
  ASSERT_EQ(::chmod(command.c_str(), 0755), 0);
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back(command);
  const run_result result = run(arguments);
  EXPECT_EQ(result.status, 127);
  EXPECT_EQ(lines(read_file(path("runs"))), 2);
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex(complaint("cannot run '" + command + "': No such file or directory") +
                 GetParam().err)))
      << result.err;
  if (!GetParam().report.empty()) {
    const std::string report = read_file(path("report"));
    EXPECT_TRUE(std::regex_match(report, std::regex(GetParam().report))) << report;
  }
}

const std::string json_run = R"(\{"exit_status":0,[^{}]*\})";

const vanishing_case vanishing_cases[] = {
    {"Text", {"-r", "5"}, exited_with(127) + table_of("2 of 5"), ""},
    {"IgnoringFailures", {"-i", "-r", "5"}, exited_with(127) + table_of("2 of 5"), ""},
    {"Json",
     {"--json", "-o", "report", "-r", "5"},
     "",
     R"(\{"command":\[[^\]]*\],"exit_status":127,"planned_runs":5,"warmup_runs":0,)"
     R"("statistics":\{.*\},"runs":\[)" +
         json_run + "," + json_run + R"(\]\}\n)"},
};

INSTANTIATE_TEST_SUITE_P(Runs, TarkelTimeVanishing, testing::ValuesIn(vanishing_cases),
                         [](const auto& info) { return info.param.name; });

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

const parity_case parity_cases[] = {
    {"SeriesCutShortByTermIs143",
     signalled(sender::test_to_program, SIGTERM),
     {"-r", "50", "-f", "%x", SIGNAL_LOG, "300"},
     143,
     "runs    1 of 50\n(\\w+ +143\n){4}",
     R"(\d+\nTERM from parent\n)"},
    {"IgnoringFailuresStopsAtAMissingCommand",
     plain,
     {"-i", "-q", "-r", "5", "tarkel-no-such-command"},
     127,
     complaint("cannot run 'tarkel-no-such-command': No such file or directory") +
         "runs    0 of 5\n",
     ""},
    {"WarmupAndRunsBeyondTheCount",
     plain,
     {"--warmup=2147483647", "-r", "1", "true"},
     125,
     usage_error("--warmup and --runs together take at most 2147483647 runs"),
     ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
