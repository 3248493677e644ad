// The tool beside GNU time: its processor time, its directives, its command line, its
// verbose report and its TIME variable.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

TEST_F(TarkelTime, AgreesWithGnuTime) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const double ours = total_seconds(run({"-f", "%u %s", BUSY_CHILD, "300"}).err);
  const run_result gnu =
      run({"-f", "x", "/usr/bin/time", "-f", "%U %S", BUSY_CHILD, "300"});
  // GNU time's report comes first on the shared standard error; ours is the last line.
  EXPECT_NEAR(ours, total_seconds(gnu.err), 0.04);  // a few ticks of 10 ms
}

// The shape of a report: each run of digits as one '#'.
std::string shape(const std::string& report) {
  return std::regex_replace(report, std::regex(R"(\d+)"), "#");
}

// What GNU time writes on a command, where it is run under the tool with an empty
// format: the last line is the tool's.
std::string gnu_report(const run_result& result) {
  EXPECT_EQ(result.err.back(), '\n');
  return result.err.substr(0, result.err.rfind('\n', result.err.size() - 2) + 1);
}

class TarkelTimeGnuFormat : public TarkelTime,
                            public testing::WithParamInterface<const char*> {};

// GNU time's directives, with the report language's and the tool's own around them,
// shaped as GNU time shapes them.
TEST_P(TarkelTimeGnuFormat, IsShapedAsGnuTimeShapesIt) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const std::vector<std::string> command = {BUSY_CHILD, "30"};
  std::vector<std::string> ours = {"-f", GetParam()};
  std::vector<std::string> gnu = {"-f", "", "/usr/bin/time", "-f", GetParam()};
  ours.insert(ours.end(), command.begin(), command.end());
  gnu.insert(gnu.end(), command.begin(), command.end());
  EXPECT_EQ(shape(run(ours).err), shape(gnu_report(run(gnu))));
}

INSTANTIATE_TEST_SUITE_P(Directives, TarkelTimeGnuFormat,
                         testing::Values("%e %E %U %S %P", "%K|%D|%X|%Z|%F|%R|%W",
                                         "%c|%I|%O|%r|%k", "%M %x %C", R"(%e\t%E\n%P)"));

// GNU time's command line beside GNU time itself: its status line before a format's
// report, "%%", -q, and its abbreviations.
struct gnu_parity_case {
  const char* name;
  friend void PrintTo(const gnu_parity_case& c, std::ostream* os) { *os << c.name; }
  std::string time_variable;  // TIME, where not empty
  std::vector<std::string> arguments;
};

class TarkelTimeGnuParity : public TarkelTime,
                            public testing::WithParamInterface<gnu_parity_case> {};

TEST_P(TarkelTimeGnuParity, WritesWhatGnuTimeWrites) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const gnu_parity_case& c = GetParam();
  const launch how =
      c.time_variable.empty() ? launch{} : wrapped({"env", "TIME=" + c.time_variable});
  const run_result ours = run(c.arguments, how);
  std::vector<std::string> gnu = {"-q", "-f", "", "/usr/bin/time"};
  gnu.insert(gnu.end(), c.arguments.begin(), c.arguments.end());
  const run_result theirs = run(gnu, how);
  EXPECT_EQ(ours.status, theirs.status);
  EXPECT_EQ(shape(ours.err), shape(gnu_report(theirs)));
}

const gnu_parity_case gnu_parity_cases[] = {
    {"PercentSigns", "", {"-f", "100%% %e%%", "true"}},
    {"StatusLineOfAFailure", "", {"-f", "%e", "sh", "-c", "exit 3"}},
    {"StatusLineOfASignal", "", {"-f", "%e", "sh", "-c", "kill $$"}},
    {"QuietLeavesTheStatusLineOut", "", {"-q", "-f", "%e", "false"}},
    {"TimeVariableHasTheStatusLine", "%e%%", {"false"}},
    {"QuietTimeVariable", "%e", {"-q", "false"}},
    {"PIsPortability", "", {"--p", "true"}},
    {"PortableHasNoStatusLine", "", {"-p", "false"}},
    {"Abbreviations", "", {"--fo=%e", "--q", "false"}},
    {"FormatAbbreviated", "", {"--form", "%e %%", "sh", "-c", "exit 2"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, TarkelTimeGnuParity,
                         testing::ValuesIn(gnu_parity_cases),
                         [](const auto& info) { return info.param.name; });

// The verbose report has GNU time's lines in its order, its elapsed time in seconds.
TEST_F(TarkelTime, VerboseReportHasGnuTimesLines) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const auto labels = [](const std::string& report) {
    std::vector<std::string> result;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      result.push_back(line.substr(0, line.find(": ")));
    }
    return result;
  };
  std::vector<std::string> gnu =
      labels(gnu_report(run({"-f", "", "/usr/bin/time", "-v", "true"})));
  const std::vector<std::string> ours = labels(run({"-v", "true"}).err);
  ASSERT_EQ(gnu.size(), 23u);
  const auto elapsed =
      std::find(gnu.begin(), gnu.end(), "\tElapsed (wall clock) time (h:mm:ss or m:ss)");
  ASSERT_NE(elapsed, gnu.end());
  *elapsed = "\tElapsed (wall clock) time (seconds)";
  EXPECT_EQ(ours, gnu);
}

// TIME is the default format; -f, -p and -v win over it.
struct time_variable_case {
  const char* name;
  friend void PrintTo(const time_variable_case& c, std::ostream* os) { *os << c.name; }
  std::string time;
  std::vector<std::string> arguments;
  std::string err;  // a regular expression
};

class TarkelTimeVariable : public TarkelTime,
                           public testing::WithParamInterface<time_variable_case> {};

TEST_P(TarkelTimeVariable, SetsTheDefaultFormat) {
  const time_variable_case& c = GetParam();
  const run_result result = run(c.arguments, wrapped({"env", "TIME=" + c.time}));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
}

const time_variable_case time_variable_cases[] = {
    {"Format", R"(%x|%C\t%e)", {"true"}, R"(0\|true\t\d+\.\d\d\n)"},
    {"EmptyIsTheDefault", "", {"true"}, default_report()},
    {"FormatOptionWins", "%x", {"-f", "%C", "true"}, "true\n"},
    {"PortableWins", "%x", {"-p", "true"}, portable_report(2)},
    {"VerboseWins", "%x", {"-v", "true"}, verbose_report("true", 0, 6)},
};

INSTANTIATE_TEST_SUITE_P(Environment, TarkelTimeVariable,
                         testing::ValuesIn(time_variable_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
