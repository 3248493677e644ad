// The tool's options, its report language and formats, and where its report goes.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

// Runs the tool on whole command lines and checks its exit status, what reaches standard output,
// and the report on standard error or in a file. Single tests cover output files, help and
// version; one table covers formats and decimal places, another bad values of --places, and the
// last covers usage errors, commands that cannot run and reports that cannot be written. Reports
// with measured times are matched as regular expressions.
TEST_F(TarkelTime, ReportsToStandardErrorAndKeepsOutputApart) {
  const run_result result = run({"echo", "hello"});
  EXPECT_EQ(result.out, "hello\n");
  EXPECT_TRUE(std::regex_match(result.err, std::regex(default_report()))) << result.err;
}

TEST_F(TarkelTime, WritesToAFileTruncatingOrAppending) {
  const std::string report = path("report");
  // The temporary stream closes at the end of this statement, so the old contents are in the file
  // before the tool opens it.
  std::ofstream(report) << "old contents\n";
  EXPECT_EQ(run({"-o", report, "-f", "first", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\n");
  EXPECT_EQ(run({"-o", report, "-a", "-f", "second", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\nsecond\n");
}

struct format_case {
  const char* name;
  friend void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> options;
  std::string expected;  // a regular expression for the whole report
};

// TarkelTime is already a test fixture, so the parameter comes through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class TarkelTimeFormat : public TarkelTime,
                         public testing::WithParamInterface<format_case> {};

TEST_P(TarkelTimeFormat, WritesTheReportLanguage) {
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back("true");
  const run_result result = run(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  // regex_match needs the whole text to match, so a status line or a second line feed would fail.
  EXPECT_TRUE(std::regex_match(result.err, std::regex(GetParam().expected)))
      << result.err;
}

const format_case format_cases[] = {
    {"Escapes",
     {"-f", R"(%w\t%u\\%s\n)"},
     seconds(6) + R"(\t)" + seconds(6) + R"(\\)" + seconds(6) + R"(\n)"},
    {"UnknownEscapeIsKept", {"-f", R"(\x)"}, R"(\\x\n)"},
    {"LineFeedAddedWhenMissing", {"-f", "%w"}, seconds(6) + R"(\n)"},
    {"EmptyFormatIsALineFeed", {"-f", ""}, "\n"},
    {"Places", {"--places", "2", "-f", "%w"}, seconds(2) + R"(\n)"},
    {"PlacesZero", {"--places=0", "-f", "%w"}, seconds(0) + R"(\n)"},
    {"PlacesAboveNine", {"--places=32767", "-f", "%w"}, seconds(9) + R"(\n)"},
    {"NegativePlaces", {"--places", "-32768", "-f", "%w"}, seconds(6) + R"(\n)"},
    {"DefaultFormatWithPlaces", {"--places", "3"}, default_report(3)},
};

INSTANTIATE_TEST_SUITE_P(Options, TarkelTimeFormat, testing::ValuesIn(format_cases),
                         [](const auto& info) { return info.param.name; });

class TarkelTimeBadPlaces : public TarkelTime,
                            public testing::WithParamInterface<const char*> {};

// An empty value, or one that begins with a dash, still counts as the option's value, so the
// complaint is about the number and not about a missing value or an unknown option.
TEST_P(TarkelTimeBadPlaces, IsAUsageError) {
  const run_result result = run({"--places", GetParam(), "true"});
  EXPECT_EQ(result.status, 125);
  EXPECT_NE(
      result.err.find("option '--places' takes a whole number from -32768 to 32767"),
      std::string::npos)
      << result.err;
}

// 32768 and -32769 lie one past the ends of the range, the last value overflows 64 bits, and 3x
// and 1e2 must not pass as 3 or 1. These tests are named by index, as text such as -32769 is not
// allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Values, TarkelTimeBadPlaces,
                         testing::Values("32768", "-32769", "", "3x", "x", "1e2",
                                         "99999999999999999999"));

TEST_F(TarkelTime, HelpAndVersion) {
  const run_result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Looked for one by one, so the help may gain other lines. The last text is raw: its \n is a
  // backslash and an n.
  for (const char* text :
       {"%w", "%u", "%s", "%t", "%p", "usage: tarkel-time",
        "%w %s %t %p keep the report language's meaning", "%%  a percent sign",
        R"(" %ws wall, %us user + %ss system = %ts CPU (%p%)\n")"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarkel-time " TARKEL_TIMER_VERSION "\n");
}

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

// A row gives the setup, arguments, exit status, a pattern for standard error, the standard output
// and, in some rows, a check of the log file. Status 125 is the tool's own failure, 126 a command
// that cannot be run, 127 one not found. Otherwise it is the command's, or 128 plus a signal:
// `kill $$` sends SIGTERM, 15, hence 143. A report lost while writing keeps the command's status,
// but a file that cannot be opened gives 125.
const parity_case parity_cases[] = {
    {"NotFoundIsReportedToTheFile",
     plain,
     {"-o", "log", "tarkel-no-such-command"},
     127,
     complaint("cannot run 'tarkel-no-such-command': No such file or directory"),
     "",
     [](const run_result& result) {
       // Standard error has the complaint alone; the file still gets a full report, headed by the
       // status line for 127.
       EXPECT_TRUE(
           std::regex_match(result.log, std::regex(exited_with(127) + default_report())))
           << result.log;
     }},
    {"NotRunnableIsReportedToTheFile",
     plain,
     {"-o", "log", "/dev/null"},
     126,
     complaint("cannot run '/dev/null': Permission denied"),
     "",
     [](const run_result& result) {
       // /dev/null exists but is not executable, hence 126 and not 127.
       EXPECT_TRUE(
           std::regex_match(result.log, std::regex(exited_with(126) + default_report())))
           << result.log;
     }},
    {"NoCommand", plain, {}, 125, usage_error("no command to run"), ""},
    {"UnknownOption", plain, {"-z", "true"}, 125, usage_error("unknown option '-z'"), ""},
    {"UnknownLongOption",
     plain,
     {"--bogus=1", "true"},
     125,
     usage_error("unknown option '--bogus'"),
     ""},
    {"AmbiguousLongOption",
     plain,
     {"--ver", "true"},
     125,
     usage_error("ambiguous option '--ver'"),
     ""},
    {"MissingValue", plain, {"-o"}, 125, usage_error("option '-o' needs a value"), ""},
    {"MissingValueOfALongOption",
     plain,
     {"--format"},
     125,
     usage_error("option '--format' needs a value"),
     ""},
    {"HelpTakesNoValue",
     plain,
     {"--help=x"},
     125,
     usage_error("option '--help' takes no value"),
     ""},
    {"VersionTakesNoValue",
     plain,
     {"--version=1"},
     125,
     usage_error("option '--version' takes no value"),
     ""},
    // The option read from a cluster after a word that was a value is the cluster's.
    {"TheTypedOptionIsNamed",
     plain,
     {"-f", "--x", "-ha", "true"},
     125,
     usage_error("unknown option '-h'"),
     ""},
    {"VersionInACluster",
     plain,
     {"-f", "--x", "-Va", "true"},
     0,
     "",
     "tarkel-time " TARKEL_TIMER_VERSION "\n"},
    // GNU time ignores -a without -o, and so does the tool.
    {"AppendWithoutOutput", plain, {"-a", "-f", "%x", "true"}, 0, "0\n", ""},
    {"UnwritableOutput",
     plain,
     {"-o", "/nonexistent/report", "true"},
     125,
     complaint("cannot open '/nonexistent/report': No such file or directory"),
     ""},
    {"FormatAndOutputAsLongOptions",
     plain,
     {"--format", "%x", "--output=log", "true"},
     0,
     "",
     "",
     [](const run_result& result) { EXPECT_EQ(result.log, "0\n"); }},
    {"AppendAsALongOption",
     plain,
     {"--output", "log", "--append", "-f", "%x", "true"},
     0,
     "",
     "",
     [](const run_result& result) { EXPECT_EQ(result.log, "earlier report\n0\n"); }},
    {"QuietLeavesTheStatusLineOut",
     plain,
     {"-q", "sh", "-c", "kill $$"},
     143,
     default_report(),
     ""},
    {"QuietAsALongOption", plain, {"--quiet", "false"}, 1, default_report(), ""},
    // POSIX's format, without time(1)'s status line.
    {"Portable", plain, {"-p", "false"}, 1, portable_report(2), ""},
    {"PortableWithPlaces",
     plain,
     {"--portability", "--places=3", "true"},
     0,
     portable_report(3),
     ""},
    {"Verbose",
     plain,
     {"-v", "sh", "-c", "exit 2"},
     2,
     exited_with(2) + verbose_report("sh -c exit 2", 2, 6),
     ""},
    {"VerboseAsALongOptionWithPlaces",
     plain,
     {"--verbose", "--places", "2", "-q", "false"},
     1,
     verbose_report("false", 1, 2),
     ""},
    {"ExitStatusAndCommandLineAreNotReadAgain",
     plain,
     {"-f", "%x %C|%w|%%x", "sh", "-c", "exit 3", "a%wb%x"},
     3,
     exited_with(3) + R"(3 sh -c exit 3 a%wb%x\|\d+\.\d{6}\|%x\n)",
     ""},
    {"ReportLostToAFullFileKeepsTheStatus",
     plain,
     {"-o", "/dev/full", "sh", "-c", "exit 3"},
     3,
     complaint(
         "the report was lost: cannot write to '/dev/full': No space left on device"),
     ""},
    {"ClosedStandardErrorKeepsTheStatus",
     with_standard_error(error_stream::closed),
     {"sh", "-c", "exit 3"},
     3,
     "",
     ""},
    {"GoneReaderKeepsTheStatus",
     with_standard_error(error_stream::pipe_without_reader),
     {"sh", "-c", "exit 3"},
     3,
     "",
     ""},
};

// A test is then named Commands/TarkelTimeParity.MatchesTime/NoCommand, so names must be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
