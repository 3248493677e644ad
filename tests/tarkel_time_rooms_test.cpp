// The tool's command line and report text, run in-process.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "report_text.hpp"

namespace {

using tarkel::tool::early_exit;
using tarkel::tool::finished_command;
using tarkel::tool::options;
using tarkel::tool::report_kind;

// A command line as main() receives it, kept alive with the options that point into it.
class command_line {
 public:
  explicit command_line(std::vector<std::string> words) : words_(std::move(words)) {
    // The program name goes in before any pointer is taken, because inserting at the front moves
    // the strings and would invalidate pointers from data().
    words_.insert(words_.begin(), "tarkel-time");
    for (std::string& word : words_) argv_.push_back(word.data());
    // An argument vector ends in a null pointer. It is not part of the count that parse() passes,
    // which comes from words_.
    argv_.push_back(nullptr);
  }

  std::variant<options, early_exit> parse() {
    return tarkel::tool::parse(static_cast<int>(words_.size()), argv_.data());
  }

 private:
  std::vector<std::string> words_;
  // Points into the strings of words_, so words_ must not change after construction. A copy of the
  // object would still point at the original's strings.
  std::vector<char*> argv_;
};

// Stops at the null terminator, so the command's length need not be known.
std::vector<std::string> words(char** argv) {
  std::vector<std::string> result;
  for (; *argv != nullptr; ++argv) result.emplace_back(*argv);
  return result;
}

struct parse_case {
  const char* name;
  friend void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  report_kind kind;
  // The text once its backslash escapes are resolved. It stays set when a later option selects
  // another kind: -f x followed by -p gives the portable kind with the format x.
  std::string format;
  bool verbose;
  // Empty when --places was not given, which is distinct from a request for zero places.
  std::optional<short> places;
  bool quiet;
  std::string output;  // empty for none
  bool append;
  std::vector<std::string> command;
};

class CommandLine : public testing::TestWithParam<parse_case> {};

TEST_P(CommandLine, ReadsTheOptionsAndTheCommand) {
  const parse_case& c = GetParam();
  command_line line(c.words);
  const auto result = line.parse();
  // Must stop the test here, since taking options from an early exit would throw. The complaint is
  // evaluated only on failure, when the variant does hold an early_exit.
  ASSERT_TRUE(std::holds_alternative<options>(result))
      << std::get<early_exit>(result).complaint;
  const options& parsed = std::get<options>(result);
  EXPECT_EQ(parsed.kind, c.kind);
  EXPECT_EQ(parsed.format, c.format);
  EXPECT_EQ(parsed.verbose, c.verbose);
  EXPECT_EQ(parsed.places, c.places);
  EXPECT_EQ(parsed.quiet, c.quiet);
  // A null output means that no file was named; it is turned into an empty string so that it can
  // be compared.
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

// The case names become part of the test names, so they must be unique within the table and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return info.param.name; });

// A parse that stopped inside a cluster of letters leaves nothing to the next one.
TEST(CommandLine, ParsesAfreshEachTime) {
  command_line({"-Va", "true"}).parse();
  command_line line({"-q", "true"});
  const auto result = line.parse();
  ASSERT_TRUE(std::holds_alternative<options>(result));
  // The a left unread after -V would make this true if the second parse carried on inside the old
  // cluster.
  EXPECT_FALSE(std::get<options>(result).append);
  EXPECT_EQ(words(std::get<options>(result).command), std::vector<std::string>{"true"});
}

struct early_exit_case {
  const char* name;
  friend void PrintTo(const early_exit_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;
  int exit_status;
  std::string output_begins;
  std::string complaint;
};

class EarlyExit : public testing::TestWithParam<early_exit_case> {};

// Covers both ways of ending without a command: a request for information, which exits with 0 and
// has output, and a mistake, which exits with 125 and has a complaint.
TEST_P(EarlyExit, RunsNoCommand) {
  const early_exit_case& c = GetParam();
  command_line line(c.words);
  const auto result = line.parse();
  ASSERT_TRUE(std::holds_alternative<early_exit>(result));
  const early_exit& early = std::get<early_exit>(result);
  EXPECT_EQ(early.exit_status, c.exit_status);
  // Only the beginning is compared, so the help text can grow without changing the case.
  EXPECT_EQ(early.output.substr(0, c.output_begins.size()), c.output_begins);
  // An empty prefix matches any text, so this check is what makes an empty output_begins mean that
  // there is no output.
  EXPECT_EQ(early.output.empty(), c.output_begins.empty()) << early.output;
  EXPECT_EQ(early.complaint, c.complaint);
}

// Version and help win even though a command follows them. In BadPlaces the number 6x is refused
// as a whole, not read as 6.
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
};

INSTANTIATE_TEST_SUITE_P(Options, EarlyExit, testing::ValuesIn(early_exit_cases),
                         [](const auto& info) { return info.param.name; });

// The help shows the default format as -f would take it.
TEST(Help, EscapesTheDefaultFormat) {
  command_line line({"--help"});
  const std::string help = std::get<early_exit>(line.parse()).output;
  // The raw string looks for a backslash followed by the letter n, not for a line feed, which is
  // what could be pasted back after -f.
  EXPECT_NE(help.find(R"(" %ws wall, %us user + %ss system = %ts CPU (%p%)\n".)"),
            std::string::npos)
      << help;
}

// 1.5 s wall, 1 s user and 0.25 s system, with a count of its own in each usage field.
finished_command finished(int exit_status, int signal = 0) {
  // The empty braces zero the usage before its fields are filled in. The counts differ from one
  // another, so a report that swaps two fields does not match the expected text.
  finished_command command{
      {1'500'000'000, 1'000'000'000, 250'000'000}, {}, exit_status, signal};
  command.usage.ru_maxrss = 2048;
  command.usage.ru_majflt = 1;
  command.usage.ru_minflt = 2;
  command.usage.ru_nvcsw = 3;
  command.usage.ru_nivcsw = 4;
  command.usage.ru_nswap = 5;
  command.usage.ru_inblock = 6;
  command.usage.ru_oublock = 7;
  command.usage.ru_nsignals = 8;
  return command;
}

// The share of CPU is 1.25 / 1.5 = 83.3%. This string and verbose_text must be defined above
// report_cases, which reads them while it is being initialised.
const std::string default_line =
    " 1.500000s wall, 1.000000s user + 0.250000s system = 1.250000s CPU (83.3%)\n";

// Holds for exit status 3 and two places only, so the cases that use it pass finished(3) and
// --places=2.
const std::string verbose_text =
    "\tCommand being timed: \"sh -c exit 3\"\n"
    "\tUser time (seconds): 1.00\n"
    "\tSystem time (seconds): 0.25\n"
    "\tPercent of CPU this job got: 83.3%\n"
    "\tElapsed (wall clock) time (seconds): 1.50\n"
    "\tMaximum resident set size (kbytes): 2048\n"
    "\tMajor (requiring I/O) page faults: 1\n"
    "\tMinor (reclaiming a frame) page faults: 2\n"
    "\tVoluntary context switches: 3\n"
    "\tInvoluntary context switches: 4\n"
    "\tSwaps: 5\n"
    "\tFile system inputs: 6\n"
    "\tFile system outputs: 7\n"
    "\tSignals delivered: 8\n"
    "\tExit status: 3\n";

struct report_case {
  const char* name;
  friend void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> words;  // the command is "sh -c exit 3"
  finished_command command;
  std::string report;
  // Whether the options ask for the memory figure: true for a verbose report or a custom format
  // that uses %M, false when -p overrides such a format.
  bool shows_memory;
};

class ReportText : public testing::TestWithParam<report_case> {};

TEST_P(ReportText, IsWhatTheOptionsAskFor) {
  const report_case& c = GetParam();
  std::vector<std::string> arguments = c.words;
  // The command follows the case's own options and is reported with its words joined by spaces, so
  // the quoting around "exit 3" does not show.
  arguments.insert(arguments.end(), {"sh", "-c", "exit 3"});
  command_line line(arguments);
  // The options are taken out of the temporary variant, but their pointers still lead into line,
  // which therefore has to live until the reports are made. A refused command line throws here and
  // fails the test.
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
     "2048|3|sh -c exit 3|1.250000\n",
     true},
    {"DirectiveAfterAPercent", {"-f", "%%x %%M"}, finished(3), "%3 %2048\n", true},
    {"UnknownDirectivesAreCopied", {"-f", "%y %"}, finished(0), "%y %\n", false},
    {"CustomWithoutAStatusLine", {"-f", "%x"}, finished(143, 15), "143\n", false},
    {"LineFeedKept", {"-f", "a\\n"}, finished(0), "a\n", false},
    {"EmptyFormatIsALineFeed", {"-f", ""}, finished(0), "\n", false},
    {"PortableIgnoresTheFormat",
     {"-f", "%M", "-p"},
     finished(0),
     "real 1.50\nuser 1.00\nsys 0.25\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Reports, ReportText, testing::ValuesIn(report_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
