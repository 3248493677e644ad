// The tool's command line and report text, run in-process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "command_line_words.hpp"
#include "json_report.hpp"
#include "report_text.hpp"
#include "run_series.hpp"
#include "statistics.hpp"

namespace {

using tarkel::tool::early_exit;
using tarkel::tool::finished_command;
using tarkel::tool::options;
using tarkel::tool::report_kind;

using tarkel_test::command_line;

// Copies the pointers up to the null that ends argv, so the array must have that terminator and
// argv itself must not be null. As strings, the words are compared by content; comparing char
// pointers would compare addresses.
std::vector<std::string> words(char** argv) {
  std::vector<std::string> result;
  for (; *argv != nullptr; ++argv) result.emplace_back(*argv);
  return result;
}

// One row of parse_cases: the words given to the parser, then what each field of the parsed
// options must hold. The rows are written positionally, so a field added or moved here has to be
// added or moved in each row too.
struct parse_case {
  // Becomes the end of the test's name, so it must be unique in its table and made of letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // GoogleTest finds this through argument-dependent lookup when it prints the parameter. Without
  // it a failure would show the bytes of the struct instead of the case's name.
  friend void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  report_kind kind;
  std::string format;
  bool verbose;
  // Null when no --places was given. The option accepts the whole range of a short, negatives
  // included, so no number is left over to stand for "not given".
  std::optional<short> places;
  bool quiet;
  std::string output;  // empty for none
  bool append;
  std::vector<std::string> command;
};

// ParsesAfreshEachTime below is a plain TEST under the same name. The two do not clash, because
// the parameterized suite is registered as Options/CommandLine.
class CommandLine : public testing::TestWithParam<parse_case> {};

TEST_P(CommandLine, ReadsTheOptionsAndTheCommand) {
  const parse_case& c = GetParam();
  // The options hold output as a pointer and the command as a char**, so keep the line alive for
  // as long as the result is read.
  command_line line(c.words);
  const auto result = line.parse();
  // Stops the test before the std::get below, which would throw on the wrong alternative. The
  // streamed std::get is evaluated only when the assertion fails, so it costs nothing on success.
  ASSERT_TRUE(std::holds_alternative<options>(result))
      << std::get<early_exit>(result).complaint;
  const options& parsed = std::get<options>(result);
  EXPECT_EQ(parsed.kind, c.kind);
  EXPECT_EQ(parsed.format, c.format);
  EXPECT_EQ(parsed.verbose, c.verbose);
  EXPECT_EQ(parsed.places, c.places);
  EXPECT_EQ(parsed.quiet, c.quiet);
  // A null output is turned into "" before the comparison, since building or comparing a
  // std::string from a null pointer is undefined. A missing file and an empty name therefore look
  // alike to this check.
  EXPECT_EQ(parsed.output != nullptr ? parsed.output : "", c.output);
  EXPECT_EQ(parsed.append, c.append);
  EXPECT_EQ(words(parsed.command), c.command);
}

const parse_case parse_cases[] = {
    {"NoOptions",
     {"true"},
     report_kind::standard,
     "",
     false,
     {},
     false,
     "",
     false,
     {"true"}},
    {"Escapes",
     {"-f", R"(%w\t\\\n\x\)", "true"},
     report_kind::custom,
     "%w\t\\\n\\x\\",
     false,
     {},
     false,
     "",
     false,
     {"true"}},
    {"TheLastKindWins",
     {"-f", "x", "-p", "true"},
     report_kind::portable,
     "x",
     false,
     {},
     false,
     "",
     false,
     {"true"}},
    {"VerboseBesidesAKind",
     {"-v", "--format=y", "true"},
     report_kind::custom,
     "y",
     true,
     {},
     false,
     "",
     false,
     {"true"}},
    {"Places",
     {"--places=-7", "true"},
     report_kind::standard,
     "",
     false,
     -7,
     false,
     "",
     false,
     {"true"}},
    {"OutputAppendedQuietly",
     {"-qao", "log", "true"},
     report_kind::standard,
     "",
     false,
     {},
     true,
     "log",
     true,
     {"true"}},
    // GNU time's abbreviations: "--p" is --portability, --places needs "--pl".
    {"PIsPortability",
     {"--p", "true"},
     report_kind::portable,
     "",
     false,
     {},
     false,
     "",
     false,
     {"true"}},
    {"PlIsPlaces",
     {"--pl=3", "true"},
     report_kind::standard,
     "",
     false,
     3,
     false,
     "",
     false,
     {"true"}},
    {"GnuAbbreviations",
     {"--po", "--form=y", "--q", "--a", "--verb", "true"},
     report_kind::custom,
     "y",
     true,
     {},
     true,
     "",
     true,
     {"true"}},
    // The first operand begins the command; what follows is its own.
    {"OptionsAfterTheCommandAreItsOwn",
     {"-q", "ls", "-v", "--help"},
     report_kind::standard,
     "",
     false,
     {},
     true,
     "",
     false,
     {"ls", "-v", "--help"}},
    {"DoubleDashEndsTheOptions",
     {"--", "-v"},
     report_kind::standard,
     "",
     false,
     {},
     false,
     "",
     false,
     {"-v"}},
};

// The lambda names each test after its row, as in
// Options/CommandLine.ReadsTheOptionsAndTheCommand/Escapes. Without it the tests would be
// numbered, and a new row in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return info.param.name; });

// A parse that stopped inside a cluster of letters leaves nothing to the next one.
TEST(CommandLine, ParsesAfreshEachTime) {
  // -V ends this parse with the "a" of the cluster still unread; the result is not needed. If the
  // place in the cluster outlived the call, the parse below could take that "a" for -a, which is
  // why it checks that append is false.
  command_line({"-Va", "true"}).parse();
  command_line line({"-q", "true"});
  const auto result = line.parse();
  ASSERT_TRUE(std::holds_alternative<options>(result));
  EXPECT_FALSE(std::get<options>(result).append);
  EXPECT_EQ(words(std::get<options>(result).command), std::vector<std::string>{"true"});
}

// One row of early_exit_cases: words that must end the tool before any command runs, and the
// status and texts it ends with.
struct early_exit_case {
  const char* name;
  friend void PrintTo(const early_exit_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  int exit_status;
  // Only the beginning of the output, so that the rest of the help can change freely. Empty means
  // that there must be no output at all.
  std::string output_begins;
  // Compared whole, unlike the output, so a change in the wording of a complaint has to be made in
  // the table too.
  std::string complaint;
};

class EarlyExit : public testing::TestWithParam<early_exit_case> {};

TEST_P(EarlyExit, RunsNoCommand) {
  const early_exit_case& c = GetParam();
  command_line line(c.words);
  const auto result = line.parse();
  ASSERT_TRUE(std::holds_alternative<early_exit>(result));
  const early_exit& early = std::get<early_exit>(result);
  EXPECT_EQ(early.exit_status, c.exit_status);
  // substr() stops at the end of a shorter output, so a short one fails the comparison instead of
  // throwing. With an empty output_begins this line passes for any output, and the next line is
  // what catches text that should not be there.
  EXPECT_EQ(early.output.substr(0, c.output_begins.size()), c.output_begins);
  EXPECT_EQ(early.output.empty(), c.output_begins.empty()) << early.output;
  EXPECT_EQ(early.complaint, c.complaint);
}

// Version and help end with 0 and text in output; errors in the command line end with 125 and a
// complaint. The counts are tried one past the largest int, 2147483647, and the sum of warm-up and
// measured runs has the same limit: 2147483647 + 1 is refused though each number is allowed alone.
// A complaint quotes the option as it was typed, so --warm=-1 is reported as '--warm'.
const early_exit_case early_exit_cases[] = {
    {"Version", {"-V", "true"}, 0, "tarkel-time " TARKEL_TIMER_VERSION "\n", ""},
    {"Help", {"--help", "true"}, 0, "usage: tarkel-time [-pqvV]", ""},
    {"BadPlaces",
     {"--places", "6x", "true"},
     125,
     "",
     "option '--places' takes a whole number from -32768 to 32767, not '6x' (see "
     "tarkel-time --help)"},
    {"NoCommand", {"-q"}, 125, "", "no command to run (see tarkel-time --help)"},
    {"NoRuns",
     {"-r", "0", "true"},
     125,
     "",
     "option '-r' takes a whole number from 1 to 2147483647, not '0' (see tarkel-time "
     "--help)"},
    {"RunsBeyondTheCount",
     {"-r", "2147483648", "true"},
     125,
     "",
     "option '-r' takes a whole number from 1 to 2147483647, not '2147483648' (see "
     "tarkel-time --help)"},
    {"WarmupBeyondTheCount",
     {"--warmup", "2147483648", "true"},
     125,
     "",
     "option '--warmup' takes a whole number from 0 to 2147483647, not '2147483648' "
     "(see tarkel-time --help)"},
    {"WarmupAndRunsBeyondTheCount",
     {"--warmup=2147483647", "-r", "1", "true"},
     125,
     "",
     "--warmup and --runs together take at most 2147483647 runs (see tarkel-time "
     "--help)"},
    // Without -r, the one measured run counts.
    {"WarmupAndTheOneRunBeyondTheCount",
     {"--warmup=2147483647", "true"},
     125,
     "",
     "--warmup and --runs together take at most 2147483647 runs (see tarkel-time "
     "--help)"},
    {"PlacesIsNotP",
     {"--pla", "2", "--p=1", "true"},
     125,
     "",
     "option '--p' takes no value (see tarkel-time --help)"},
    {"NegativeWarmup",
     {"--warm=-1", "true"},
     125,
     "",
     "option '--warm' takes a whole number from 0 to 2147483647, not '-1' (see "
     "tarkel-time --help)"},
};

INSTANTIATE_TEST_SUITE_P(Options, EarlyExit, testing::ValuesIn(early_exit_cases),
                         [](const auto& info) { return info.param.name; });

// The help shows the default format as -f would take it.
TEST(Help, EscapesTheDefaultFormat) {
  // No command follows, so this also shows that --help is acted on before a missing command is
  // complained about.
  command_line line({"--help"});
  // The output is copied out because the parse result is a temporary that is gone after this
  // statement. Had the parse not ended early, std::get would throw and the test would fail.
  const std::string help = std::get<early_exit>(line.parse()).output;
  // In the raw string, \n is a backslash and an "n", not a line feed. The quotes are part of the
  // text searched for and show the space that the format begins with.
  EXPECT_NE(help.find(R"(" %ws wall, %us user + %ss system = %ts CPU (%p%)\n".)"),
            std::string::npos)
      << help;
}

// 1.5 s wall, 1 s user and 0.25 s system, with a count of its own in each usage field.
finished_command finished(int exit_status, int signal = 0) {
  // The times are wall, user and system in nanoseconds, in that order. The empty braces zero the
  // whole usage structure, so a field that is not set below reads as 0 and not as garbage.
  finished_command command{
      {1'500'000'000, 1'000'000'000, 250'000'000}, {}, exit_status, signal};
  // The values from here on differ from one another so that a directive reading the wrong field
  // prints a wrong number. Changing one means changing verbose_text and the "GnuDirectives" row
  // with it.
  command.usage.ru_maxrss = 2048;
  command.usage.ru_majflt = 1;
  command.usage.ru_minflt = 2;
  command.usage.ru_nvcsw = 3;
  command.usage.ru_nivcsw = 4;
  command.usage.ru_nswap = 5;
  command.usage.ru_inblock = 6;
  command.usage.ru_oublock = 7;
  command.usage.ru_nsignals = 8;
  command.usage.ru_msgsnd = 9;
  // Integrals over the 125 hundredths of processor time.
  command.usage.ru_ixrss = 1250;
  // Divided by 125, the three integrals give 10 for shared text, 20 for data and 30 for the stack.
  // The reports then show unshared data as 20 + 30 = 50, the total as 10 + 20 + 30 = 60 and the
  // average resident set as 20.
  command.usage.ru_idrss = 2500;
  command.usage.ru_isrss = 3750;
  command.usage.ru_msgrcv = 10;
  return command;
}

// The percentage is 1.25 s of processor time over 1.5 s of wall time. This string and verbose_text
// must stay above report_cases, which copies them: objects at namespace scope are initialized in
// the order of their definitions.
const std::string default_line =
    " 1.500000s wall, 1.000000s user + 0.250000s system = 1.250000s CPU (83.3%)\n";

// The report for finished(3) at two places, without the status line, which the rows add where it
// is due. The page size is asked of the system because it differs between machines.
const std::string verbose_text =
    "\tCommand being timed: \"sh -c exit 3\"\n"
    "\tUser time (seconds): 1.00\n"
    "\tSystem time (seconds): 0.25\n"
    "\tPercent of CPU this job got: 83.3%\n"
    "\tElapsed (wall clock) time (seconds): 1.50\n"
    "\tAverage shared text size (kbytes): 10\n"
    "\tAverage unshared data size (kbytes): 50\n"
    "\tAverage stack size (kbytes): 30\n"
    "\tAverage total size (kbytes): 60\n"
    "\tMaximum resident set size (kbytes): 2048\n"
    "\tAverage resident set size (kbytes): 20\n"
    "\tMajor (requiring I/O) page faults: 1\n"
    "\tMinor (reclaiming a frame) page faults: 2\n"
    "\tVoluntary context switches: 3\n"
    "\tInvoluntary context switches: 4\n"
    "\tSwaps: 5\n"
    "\tFile system inputs: 6\n"
    "\tFile system outputs: 7\n"
    "\tSocket messages sent: 9\n"
    "\tSocket messages received: 10\n"
    "\tSignals delivered: 8\n"
    "\tPage size (bytes): " +
    std::to_string(::sysconf(_SC_PAGESIZE)) +
    "\n"
    "\tExit status: 3\n";

struct report_case {
  const char* name;
  friend void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;  // the command is "sh -c exit 3"
  finished_command command;
  std::string report;
  // Expected from shows_memory(), which looks at the options alone and not at the finished
  // command. It is true for -v and for a custom format with %M, and false where -p overrides such
  // a format.
  bool shows_memory;
};

class ReportText : public testing::TestWithParam<report_case> {};

TEST_P(ReportText, IsWhatTheOptionsAskFor) {
  const report_case& c = GetParam();
  std::vector<std::string> arguments = c.words;
  // Every row runs the same command, so that %C and the verbose report have known words to show.
  // The argument with a space in it comes out unquoted, as "sh -c exit 3".
  arguments.insert(arguments.end(), {"sh", "-c", "exit 3"});
  command_line line(arguments);
  // The options are taken out of the temporary result, but the command in them is still a pointer.
  // The line above must therefore live until report_of() has read it.
  const options parsed = std::get<options>(line.parse());
  EXPECT_EQ(tarkel::tool::report_of(c.command, parsed), c.report);
  EXPECT_EQ(tarkel::tool::shows_memory(parsed), c.shows_memory);
}

const report_case report_cases[] = {
    {"Default", {}, finished(0), default_line, false},
    {"DefaultAfterAFailure",
     {},
     finished(3),
     "Command exited with non-zero status 3\n" + default_line,
     false},
    {"DefaultAfterASignal",
     {},
     finished(143, 15),
     "Command terminated by signal 15\n" + default_line,
     false},
    {"QuietLeavesTheStatusLineOut", {"-q"}, finished(3), default_line, false},
    {"DefaultWithPlaces",
     {"--places=1"},
     finished(0),
     " 1.5s wall, 1.0s user + 0.2s system = 1.2s CPU (83.3%)\n",
     false},
    // POSIX's report has no status line and two places unless told otherwise.
    {"Portable", {"-p"}, finished(3), "real 1.50\nuser 1.00\nsys 0.25\n", false},
    {"PortableWithPlaces",
     {"-p", "--places=0"},
     finished(0),
     "real 2\nuser 1\nsys 0\n",
     false},
    {"Verbose",
     {"-v", "--places=2"},
     finished(3),
     "Command exited with non-zero status 3\n" + verbose_text,
     true},
    {"VerboseOverAKind",
     {"-p", "-q", "-v", "--places=2"},
     finished(3),
     verbose_text,
     true},
    {"ToolDirectives",
     {"-f", "%M|%x|%C|%t"},
     finished(3),
     "Command exited with non-zero status 3\n2048|3|sh -c exit 3|1.250000\n",
     true},
    // "%%" is a percent sign, as in GNU time.
    {"PercentSigns", {"-q", "-f", "%%x %%M 100%%%x"}, finished(3), "%x %M 100%3\n", true},
    {"UnknownDirectivesAreCopied", {"-f", "%y %"}, finished(0), "%y %\n", false},
    {"CustomWithAStatusLine",
     {"-f", "%x"},
     finished(143, 15),
     "Command terminated by signal 15\n143\n",
     false},
    {"QuietCustomWithoutAStatusLine",
     {"-q", "-f", "%x"},
     finished(143, 15),
     "143\n",
     false},
    {"LineFeedKept", {"-f", "a\\n"}, finished(0), "a\n", false},
    {"EmptyFormatIsALineFeed", {"-f", ""}, finished(0), "\n", false},
    {"GnuDirectives",
     {"-f", "%e|%E|%U|%S|%P|%K|%D|%X|%F|%R|%W|%c|%I|%O|%r|%k"},
     finished(0),
     "1.50|0:01.50|1.00|0.25|83%|60|50|10|1|2|5|4|6|7|10|8\n",
     false},
    {"GnuDirectivesBesideTheLanguage",
     {"-f", "%w %e %%%e"},
     finished(0),
     "1.500000 1.50 %1.50\n",
     false},
    {"PortableIgnoresTheFormat",
     {"-f", "%M", "-p"},
     finished(0),
     "real 1.50\nuser 1.00\nsys 0.25\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Reports, ReportText, testing::ValuesIn(report_cases),
                         [](const auto& info) { return info.param.name; });

// The series options, and the report file by GNU time's long name and its abbreviations.
struct series_options_case {
  const char* name;
  friend void PrintTo(const series_options_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  // Null when -r was not given, which the options keep apart from an explicit count. The parser
  // then still counts one measured run toward the limit it shares with the warm-up runs.
  std::optional<int> runs;
  int warmup_runs;
  bool ignores_failure;
  bool json;
  std::string output;
};

class SeriesOptions : public testing::TestWithParam<series_options_case> {};

TEST_P(SeriesOptions, AreRead) {
  const series_options_case& c = GetParam();
  std::vector<std::string> arguments = c.words;
  // A command has to be there, or the parse would end early with "no command to run" and yield no
  // options to check.
  arguments.push_back("true");
  command_line line(arguments);
  const auto result = line.parse();
  ASSERT_TRUE(std::holds_alternative<options>(result))
      << std::get<early_exit>(result).complaint;
  const options& parsed = std::get<options>(result);
  EXPECT_EQ(parsed.runs, c.runs);
  EXPECT_EQ(parsed.warmup_runs, c.warmup_runs);
  EXPECT_EQ(parsed.ignores_failure, c.ignores_failure);
  EXPECT_EQ(parsed.json, c.json);
  EXPECT_EQ(parsed.output != nullptr ? parsed.output : "", c.output);
}

// The last two rows sit exactly on the limit of 2147483647 runs: 2147483646 measured plus 1
// warm-up, and 2147483646 warm-ups plus the one measured run that is implied without -r. One more
// of either is refused, as early_exit_cases shows. In "Short", the "r" that ends the cluster -ir
// takes the next word as its count.
const series_options_case series_options_cases[] = {
    {"None", {}, {}, 0, false, false, ""},
    {"Short", {"-ir", "3"}, 3, 0, true, false, ""},
    {"Long",
     {"--runs=2", "--warmup", "4", "--ignore-failure", "--json"},
     2,
     4,
     true,
     true,
     ""},
    {"OutputFile", {"--output-file=f"}, {}, 0, false, false, "f"},
    {"OutputFileAbbreviated", {"--output", "f"}, {}, 0, false, false, "f"},
    {"OutputFileShortest", {"--o=f"}, {}, 0, false, false, "f"},
    {"MostRuns", {"-r", "2147483647"}, 2147483647, 0, false, false, ""},
    {"MostRunsWithWarmup",
     {"-r", "2147483646", "--warmup=1"},
     2147483646,
     1,
     false,
     false,
     ""},
    {"MostWarmupRuns", {"--warmup=2147483646"}, {}, 2147483646, false, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Options, SeriesOptions, testing::ValuesIn(series_options_cases),
                         [](const auto& info) { return info.param.name; });

// TIME is the format where neither -f nor -p is given; -v wins over it in the report.
struct time_variable_case {
  const char* name;
  friend void PrintTo(const time_variable_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  // Null stands for an unset variable and "" for one that is set but empty; both must leave the
  // standard report. The value is handed to parse() as an argument, so a case does not have to
  // change the environment of the test process.
  const char* time_variable;
  report_kind kind;
  std::string format;
};

class TimeVariable : public testing::TestWithParam<time_variable_case> {};

TEST_P(TimeVariable, SetsTheDefaultFormat) {
  const time_variable_case& c = GetParam();
  std::vector<std::string> arguments = c.words;
  arguments.push_back("true");
  command_line line(arguments);
  const options parsed = std::get<options>(line.parse(c.time_variable));
  EXPECT_EQ(parsed.kind, c.kind);
  EXPECT_EQ(parsed.format, c.format);
}

// The variable's text goes through the same escapes as -f, so a backslash and "t" become a tab. In
// "PortableWins" the format stays empty: the variable is not even stored once a kind was chosen by
// an option.
const time_variable_case time_variable_cases[] = {
    {"Unset", {}, nullptr, report_kind::standard, ""},
    {"Empty", {}, "", report_kind::standard, ""},
    {"Set", {}, "%x|%C\\t", report_kind::custom, "%x|%C\t"},
    {"FormatWins", {"-f", "%e"}, "%x", report_kind::custom, "%e"},
    {"PortableWins", {"-p"}, "%x", report_kind::portable, ""},
};

INSTANTIATE_TEST_SUITE_P(Options, TimeVariable, testing::ValuesIn(time_variable_cases),
                         [](const auto& info) { return info.param.name; });

// GNU time's directives at the edges of their forms.
struct gnu_time_case {
  const char* name;
  friend void PrintTo(const gnu_time_case& c, std::ostream* os) { *os << c.name; }
  tarkel::timer::cpu_times times;
  std::string report;  // of "%e|%E|%U|%P"
};

class GnuTimes : public testing::TestWithParam<gnu_time_case> {};

TEST_P(GnuTimes, AreShownAsGnuTimeShowsThem) {
  command_line line({"-f", "%e|%E|%U|%P", "true"});
  const options parsed = std::get<options>(line.parse());
  // Only the times are replaced by the row's. The usage left over from finished() has no part in
  // the four directives shown here.
  finished_command command = finished(0);
  command.times = GetParam().times;
  EXPECT_EQ(tarkel::tool::report_of(command, parsed), GetParam().report);
}

// These directives cut off digits where the tool's own round: 59.999999999 s is 59.99, not 60.00,
// and 1.67% is 1%. From an hour on, %E drops the hundredths, so 3725.005 s is 1:02:05. The
// percentage comes from the full nanoseconds, not from the printed times: 0.3 ms over 0.4 ms is
// 75% though both print as 0.00. With no wall time there is nothing to divide by, and "?" takes
// the number's place.
const gnu_time_case gnu_time_cases[] = {
    {"Truncated", {59'999'999'999, 999'999'999, 0}, "59.99|0:59.99|0.99|1%\n"},
    {"Minutes", {754'250'000'000, 0, 0}, "754.25|12:34.25|0.00|0%\n"},
    {"Hours", {3'725'005'000'000, 0, 0}, "3725.00|1:02:05|0.00|0%\n"},
    {"UnderAMillisecond", {400'000, 300'000, 0}, "0.00|0:00.00|0.00|75%\n"},
    {"NoWallTime", {0, 300'000, 0}, "0.00|0:00.00|0.00|?%\n"},
};

INSTANTIATE_TEST_SUITE_P(Reports, GnuTimes, testing::ValuesIn(gnu_time_cases),
                         [](const auto& info) { return info.param.name; });

// A run of `wall` ms, `user` ms and no system time, peaking at `resident` KiB.
finished_command run_of(long wall, long user, long resident, int exit_status = 0) {
  // Milliseconds times 1,000,000 give the nanoseconds that the times are kept in. The signal is 0,
  // so a nonzero exit status here means a command that failed by itself.
  finished_command command{{wall * 1'000'000, user * 1'000'000, 0}, {}, exit_status, 0};
  command.usage.ru_maxrss = resident;
  return command;
}

TEST(Statistics, AreTakenFieldByField) {
  // The runs are out of order in each field, and no field is in the same order as another. The run
  // with the least wall time has neither the least nor the greatest memory, so picking whole runs
  // by wall time would give wrong values for the other fields.
  const auto statistics = tarkel::tool::statistics_of(
      {run_of(40, 3, 100), run_of(10, 1, 300), run_of(30, 2, 200), run_of(20, 5, 400)});
  ASSERT_TRUE(statistics);
  EXPECT_EQ(statistics->runs, 4);
  // Gathers one field from each group the statistics cover: two times and a count from the usage.
  // Comparing them as a vector shows all three values when one is wrong.
  const auto field = [](const finished_command& c) {
    return std::vector<long long>{c.times.wall, c.times.user, c.usage.ru_maxrss};
  };
  EXPECT_EQ(field(statistics->mean),
            (std::vector<long long>{25'000'000, 2'750'000, 250}));
  // An even count's median is the mean of the middle two, rounded half away from zero.
  EXPECT_EQ(field(statistics->median),
            (std::vector<long long>{25'000'000, 2'500'000, 250}));
  // The minimum is put together from different runs: 10 ms and 1 ms come from the second, 100 KiB
  // from the first.
  EXPECT_EQ(field(statistics->min), (std::vector<long long>{10'000'000, 1'000'000, 100}));
  EXPECT_EQ(field(statistics->max), (std::vector<long long>{40'000'000, 5'000'000, 400}));
  // The deviation divides by one less than the number of runs. For the wall time the distances
  // from the mean of 25 ms are 15, 15, 5 and 5, whose squares add up to 500, divided by 3.
  ASSERT_TRUE(statistics->standard_deviation);
  // sqrt(500/3) and sqrt(8.75/3) milliseconds.
  EXPECT_EQ(statistics->standard_deviation->wall, 12'909'944);
  EXPECT_EQ(statistics->standard_deviation->user, 1'707'825);
  EXPECT_EQ(statistics->standard_deviation->system, 0);
}

// Sums of such times pass the range of a count: the means and medians stay exact.
TEST(Statistics, AreExactAtTheTopOfTheRange) {
  // The sum of two such values does not fit in 64 bits, and a double cannot hold this one: it
  // would round to 2^63, which is past the range. An average taken either way would miss the exact
  // values checked below.
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  finished_command highest = run_of(0, 0, 0);
  highest.times = {top, top, 0};
  finished_command next = highest;
  // The wall times differ by 1 ns and the user times by the whole range, so one test covers the
  // smallest and the largest spread.
  next.times = {top - 1, 0, 0};
  const auto statistics = tarkel::tool::statistics_of({highest, next});
  ASSERT_TRUE(statistics);
  // (2^63 - 1.5) rounds away from zero, and the median of two is their mean.
  EXPECT_EQ(statistics->mean.times.wall, top);
  EXPECT_EQ(statistics->median.times.wall, top);
  // Each value lies 0.5 from the mean, so the squares add up to 0.5. Divided by 2 - 1, its root is
  // 0.707, which rounds to 1.
  EXPECT_EQ(statistics->standard_deviation->wall, 1);
  // (2^63 - 1) / 2, its half away from zero.
  EXPECT_EQ(statistics->mean.times.user, std::int64_t{1} << 62);
  EXPECT_EQ(statistics->median.times.user, std::int64_t{1} << 62);
  // The exact value is about 6.52e18, top divided by the square root of 2. Only a lower bound is
  // checked, which is enough to show that the squares did not overflow on the way.
  EXPECT_GT(statistics->standard_deviation->user, 6'000'000'000'000'000'000);
}

// With one run the divisor n - 1 would be 0, so the deviation is absent and not 0, while the other
// statistics still exist. With no runs there are no statistics at all, and callers have to check
// for that before reading any.
TEST(Statistics, OfOneRunHaveNoDeviation) {
  const auto statistics = tarkel::tool::statistics_of({run_of(7, 1, 5)});
  ASSERT_TRUE(statistics);
  EXPECT_EQ(statistics->median.times.wall, 7'000'000);
  EXPECT_FALSE(statistics->standard_deviation);
  EXPECT_FALSE(tarkel::tool::statistics_of({}));
}

// A series run on scripted exit statuses. Below 0, a run that itself succeeded: -1 one
// during which a SIGTERM reached the tool, -2 one whose command could not start (127),
// -3 one after which a SIGTERM meant for it could not be passed on.
enum : int { signalled = -1, not_started = -2, undelivered = -3 };

struct series_case {
  const char* name;
  friend void PrintTo(const series_case& c, std::ostream* os) { *os << c.name; }
  tarkel::tool::series_plan plan;
  std::vector<int> statuses;  // of the runs in turn, enough for every one asked for
  // Counts the warm-up runs and the run that ended the series, whereas measured leaves out
  // warm-ups and a command that could not start.
  std::size_t runs_started;
  std::size_t measured;
  int exit_status;
  // The signal the tool should end itself by, or 0 to end with exit_status instead. It comes last
  // and has a default, so that only the rows that need it name it.
  int signal_to_end_by = 0;
};

class Series : public testing::TestWithParam<series_case> {};

tarkel::tool::run_outcome scripted_run(int status, long place) {
  // Each run's wall time is its place in the series, from 1.
  finished_command command = run_of(place, 0, 0);
  // The scripted values below 0 stand for commands that succeeded, so they are raised to 0; the
  // one that could not start gets 127 instead.
  command.exit_status = status == not_started ? 127 : std::max(status, 0);
  // A status above 128 is a death by signal in the shell's manner: 128 + SIGINT sets the signal to
  // SIGINT. The 127 of a command that could not start does not get here, since its scripted value
  // is negative.
  if (status > 128) command.signal = status - 128;
  tarkel::tool::run_outcome outcome{command};
  outcome.could_not_start = status == not_started;
  // Both scripted signals report SIGTERM as having reached the tool; only the undelivered flag
  // tells them apart. That flag decides whether a SIGTERM during the last run counts against the
  // series.
  outcome.ending_signal = status == signalled || status == undelivered ? SIGTERM : 0;
  outcome.undelivered = status == undelivered;
  return outcome;
}

TEST_P(Series, RunsAsThePlanSays) {
  const series_case& c = GetParam();
  std::size_t started = 0;
  const auto done = tarkel::tool::run_series(c.plan, [&] {
    // at() throws if the series asks for more runs than were scripted, so a series that fails to
    // stop fails the test instead of reading past the end.
    const int status = c.statuses.at(started);
    // The status was read with the old count; the increment here makes the place start at 1. Doing
    // both in one expression would leave their order open.
    return scripted_run(status, static_cast<long>(++started));
  });
  EXPECT_EQ(started, c.runs_started);
  ASSERT_EQ(done.measured.size(), c.measured);
  // The warm-up runs come first and are not measured.
  for (std::size_t i = 0; i < c.measured; ++i) {
    // With 2 warm-up runs, the first measured run is the third started and so has 3 ms of wall
    // time. This shows which runs were kept and in what order, not just how many.
    EXPECT_EQ(done.measured[i].times.wall,
              static_cast<long>(c.plan.warmup_runs + i + 1) * 1'000'000);
  }
  EXPECT_EQ(done.exit_status(), c.exit_status);
  EXPECT_EQ(done.signal_to_end_by(), c.signal_to_end_by);
  // The last run is kept even when it is not among the measured ones: after a failed warm-up, or
  // when the command could not start. Each row starts at least one run, so there is one to look
  // at.
  EXPECT_EQ(done.last->times.wall, static_cast<long>(started) * 1'000'000);
}

// A plan is the measured runs, the warm-up runs and whether failures are ignored. A run that fails
// is itself measured, so "AFailureStops" keeps 2 of 4. With several failures the first gives the
// status, as in "IgnoringFailures", where 2 wins over 3. A signal stops the series even when
// failures are ignored, but its status is used only if no run failed before.
const series_case series_cases[] = {
    {"AllSucceed", {3, 2, false}, {0, 0, 0, 0, 0}, 5, 3, 0},
    {"AFailureStops", {4, 0, false}, {0, 2, 0, 0}, 2, 2, 2},
    {"IgnoringFailures", {4, 0, true}, {0, 2, 3, 0}, 4, 4, 2},
    {"AFailedWarmupStops", {2, 2, false}, {0, 5, 0, 0}, 2, 0, 5},
    // Cut short by a signal: its status, though every run succeeded.
    {"ASignalStops", {4, 1, true}, {0, 0, signalled, 0, 0}, 3, 2, 128 + SIGTERM},
    {"ASignalInTheLastRunCutsNothingShort", {2, 0, false}, {0, signalled}, 2, 2, 0},
    {"ASignalThatCouldNotBePassedOn", {1, 0, false}, {undelivered}, 1, 1, 128 + SIGTERM},
    {"ACommandThatCannotStartStopsEvenIgnoringFailures",
     {4, 0, true},
     {0, not_started, 0, 0},
     2,
     1,
     127},
    {"TheFirstFailureKeepsItsStatus", {3, 0, true}, {1, signalled, 0}, 2, 2, 1},
    {"AnInterruptedCommandEndsTheToolByItsSignal",
     {3, 0, false},
     {0, 128 + SIGINT, 0},
     2,
     2,
     128 + SIGINT,
     SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Runs, Series, testing::ValuesIn(series_cases),
                         [](const auto& info) { return info.param.name; });

// Where a run cannot be had, the series ends with the runs so far: 125 where the tool
// could not start one, the signal's status where one came between two runs.
struct series_end_case {
  const char* name;
  friend void PrintTo(const series_end_case& c, std::ostream* os) { *os << c.name; }
  // What the second attempt yields in place of a finished run. Empty means that neither a command
  // nor a signal is there to explain it, which ends the series with 125.
  tarkel::tool::run_outcome second_run;
  int exit_status;
  int signal_to_end_by;
};

class SeriesEnd : public testing::TestWithParam<series_end_case> {};

TEST_P(SeriesEnd, KeepsTheRunsSoFar) {
  int started = 0;
  const auto done = tarkel::tool::run_series({3, 0, false}, [&] {
    // The first run succeeds and the second attempt is the row's. Three were planned, so the count
    // of 2 checked below shows that the series did not go on to another.
    return ++started == 2 ? GetParam().second_run : scripted_run(0, 1);
  });
  EXPECT_EQ(started, 2);
  EXPECT_EQ(done.measured.size(), 1u);
  EXPECT_EQ(done.exit_status(), GetParam().exit_status);
  EXPECT_EQ(done.signal_to_end_by(), GetParam().signal_to_end_by);
}

// Both signals give 128 plus their number as the status, but only SIGINT is also a signal for the
// tool to end itself by; after SIGTERM it simply exits with 143.
INSTANTIATE_TEST_SUITE_P(
    Runs, SeriesEnd,
    testing::Values(series_end_case{"ToolFailed", {}, 125, 0},
                    series_end_case{
                        "TermBetweenRuns", {std::nullopt, false, SIGTERM, true}, 143, 0},
                    series_end_case{"InterruptBetweenRuns",
                                    {std::nullopt, false, SIGINT, true},
                                    128 + SIGINT,
                                    SIGINT}),
    [](const auto& info) { return info.param.name; });

// The series of 10, 20 and 60 ms of wall time, 1, 2 and 3 ms user, the second failing.
tarkel::tool::series scripted_series() {
  // Built by hand and not by run_series(), so that the reports are tested apart from the rules for
  // stopping. The mean wall time is 30 ms, and the squared distances 400, 100 and 900 give a
  // deviation of sqrt(1400 / 2), or 26.457513 ms.
  tarkel::tool::series done;
  done.measured = {run_of(10, 1, 100), run_of(20, 2, 300, 4), run_of(60, 3, 200)};
  // Has to be set here as well, because the reports take their status from it and not from a
  // search through the measured runs.
  done.first_failure = done.measured[1];
  done.last = done.measured.back();
  return done;
}

struct series_report_case {
  const char* name;
  friend void PrintTo(const series_report_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  std::string report;
};

class SeriesReport : public testing::TestWithParam<series_report_case> {};

TEST_P(SeriesReport, ShowsEachStatistic) {
  std::vector<std::string> arguments = GetParam().words;
  arguments.push_back("true");
  command_line line(arguments);
  // The series always has three runs, so it is the -r in the row's words that decides between
  // "runs    3" and "runs    3 of 5".
  const options parsed = std::get<options>(line.parse());
  EXPECT_EQ(tarkel::tool::report_of(scripted_series(), parsed), GetParam().report);
}

// A custom or portable format is filled in once for each statistic, and each line it yields is
// prefixed with the statistic's name. The %x is 4 in all of them, the status of the series and not
// of a run that happens to hold the minimum. There is no deviation among them; only the table has
// it. At one place the table rounds 0.06 up to 0.1 and the other times down to 0.0.
const series_report_case series_report_cases[] = {
    {"Table",
     {"-r", "3", "--places=3"},
     "Command exited with non-zero status 4\n"
     "runs    3\n"
     "            mean      sd  median     min     max\n"
     "wall      0.030s  0.026s  0.020s  0.010s  0.060s\n"
     "user      0.002s  0.001s  0.002s  0.001s  0.003s\n"
     "system    0.000s  0.000s  0.000s  0.000s  0.000s\n"
     "max RSS 300 KiB\n"},
    {"StoppedEarly",
     {"-q", "-r", "5", "--places=1"},
     "runs    3 of 5\n"
     "            mean      sd  median     min     max\n"
     "wall        0.0s    0.0s    0.0s    0.0s    0.1s\n"
     "user        0.0s    0.0s    0.0s    0.0s    0.0s\n"
     "system      0.0s    0.0s    0.0s    0.0s    0.0s\n"
     "max RSS 300 KiB\n"},
    // GNU time's status line comes before a format's report too.
    {"Format",
     {"-r", "3", "-f", "%e %M %x"},
     "Command exited with non-zero status 4\n"
     "runs    3\n"
     "mean    0.03 200 4\n"
     "median  0.02 200 4\n"
     "min     0.01 100 4\n"
     "max     0.06 300 4\n"},
    {"EachLineNamed",
     {"-r", "3", "-p"},
     "runs    3\n"
     "mean    real 0.03\nmean    user 0.00\nmean    sys 0.00\n"
     "median  real 0.02\nmedian  user 0.00\nmedian  sys 0.00\n"
     "min     real 0.01\nmin     user 0.00\nmin     sys 0.00\n"
     "max     real 0.06\nmax     user 0.00\nmax     sys 0.00\n"},
};

INSTANTIATE_TEST_SUITE_P(Reports, SeriesReport, testing::ValuesIn(series_report_cases),
                         [](const auto& info) { return info.param.name; });

TEST(SeriesReport, WithoutAMeasuredRun) {
  command_line line({"-r", "2", "false"});
  const options parsed = std::get<options>(line.parse());
  tarkel::tool::series done;
  // The failed run is the first failure and the last run but is not measured, as after a failed
  // warm-up. The status line is still due, while the table is left out because there is nothing to
  // take statistics of.
  done.first_failure = done.last = run_of(1, 0, 0, 1);
  EXPECT_EQ(tarkel::tool::report_of(done, parsed),
            "Command exited with non-zero status 1\nruns    0 of 2\n");
}

// JSON strings hold every argument; bytes that are not UTF-8 are also given in hex.
struct json_command_case {
  const char* name;
  friend void PrintTo(const json_command_case& c, std::ostream* os) { *os << c.name; }
  // The whole command, without options of the tool: the test takes the words straight from
  // command() and does not parse them.
  std::vector<std::string> words;
  std::string members;  // how the report begins
};

class JsonCommand : public testing::TestWithParam<json_command_case> {};

TEST_P(JsonCommand, IsEscaped) {
  command_line line(GetParam().words);
  const std::string report = tarkel::tool::json_report_of(finished(0), line.command());
  const std::string& members = GetParam().members;
  // Only the beginning is compared, so the rows need not repeat the times and counts that follow.
  // If it differs, the whole report is shown.
  EXPECT_EQ(report.substr(0, members.size()), members) << report;
}

const json_command_case json_command_cases[] = {
    {"Plain", {"a b", "c"}, R"({"command":["a b","c"],"exit_status":0,)"},
    {"Escapes",
     {"\"\\\x01\n\x7f"},
     "{\"command\":[\"\\\"\\\\\\u0001\\u000a\x7f\"],\"exit_status\":0,"},
    {"Utf8",
     {"\xc3\xa9\xef\xbf\xbd\xf0\x9f\x98\x80"},
     "{\"command\":[\"\xc3\xa9\xef\xbf\xbd\xf0\x9f\x98\x80\"],\"exit_status\":0,"},
    // Overlong, a surrogate, cut short, and bytes that begin nothing.
    {"NotUtf8",
     {"a", "\xff\xc0\x80\xed\xa0\x80\xc3"},
     "{\"command\":[\"a\",\""
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf"
     "\xbd"
     "\"],\"command_bytes\":[\"61\",\"ffc080eda080c3\"],\"exit_status\":0,"},
};

INSTANTIATE_TEST_SUITE_P(Reports, JsonCommand, testing::ValuesIn(json_command_cases),
                         [](const auto& info) { return info.param.name; });

// The members that tell of a run's end and its times, and of a series without runs.
struct json_members_case {
  const char* name;
  friend void PrintTo(const json_members_case& c, std::ostream* os) { *os << c.name; }
  // A function and not a finished string, because the argv it needs exists only once the test has
  // built its command line. The lambdas in the table capture nothing, which is what lets them
  // convert to this pointer.
  std::string (*report)(char** argv);
  std::string members;  // found in the report
};

class JsonMembers : public testing::TestWithParam<json_members_case> {};

TEST_P(JsonMembers, AreWritten) {
  command_line line({"true"});
  const std::string report = GetParam().report(line.command());
  EXPECT_NE(report.find(GetParam().members), std::string::npos) << report;
  // The report has to end its line itself, so that whatever is written after it begins on a new
  // one.
  EXPECT_EQ(report.back(), '\n');
}

// Times are written in seconds with nine places, so no nanosecond is lost. What cannot be computed
// is null and not 0: the percentage of a run without wall time, and the statistics of a series
// without measured runs.
const json_members_case json_members_cases[] = {
    {"Signal",
     [](char** argv) { return tarkel::tool::json_report_of(finished(143, 15), argv); },
     R"("exit_status":143,"signal":15,"wall_seconds":1.500000000,)"
     R"("user_seconds":1.000000000,"system_seconds":0.250000000,"cpu_percent":83.3,)"},
    {"PercentNotApplicable",
     [](char** argv) { return tarkel::tool::json_report_of(run_of(0, 0, 0), argv); },
     R"("cpu_percent":null,"average_shared_text_kib":0,)"},
    {"SeriesWithoutRuns",
     [](char** argv) {
       tarkel::tool::series done;
       done.first_failure = done.last = run_of(1, 0, 0, 1);
       // The plan is passed separately because the series holds only what was run. That is how the
       // report can show 3 planned runs and 1 warm-up beside an empty list of runs.
       return tarkel::tool::json_report_of(done, {3, 1, false}, argv);
     },
     R"("exit_status":1,"planned_runs":3,"warmup_runs":1,"statistics":null,"runs":[]})"},
    {"SeriesStatistics",
     [](char** argv) {
       return tarkel::tool::json_report_of(scripted_series(), {3, 0, false}, argv);
     },
     R"("exit_status":4,"planned_runs":3,"warmup_runs":0,"statistics":{"wall_seconds":)"
     R"({"mean":0.030000000,"standard_deviation":0.026457513,"median":0.020000000,)"
     R"("min":0.010000000,"max":0.060000000},)"},
};

INSTANTIATE_TEST_SUITE_P(Reports, JsonMembers, testing::ValuesIn(json_members_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
