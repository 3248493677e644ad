// Runs the tarkel-time executable as a user would.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What run_directly hands back. The status is already decoded by WEXITSTATUS, and both texts are
// read from files after waitpid() has returned, so what the tool wrote before it exited is there.
struct run_result {
  int status;
  std::string out;
  std::string err;
  // From just before the fork to just after the wait, so a 300 ms pause before a signal counts
  // too.
  double seconds;
};

// How a program is started: with some signals ignored or blocked, as a caller may
// leave them, and perhaps sent a signal while it runs.
struct launch {
  // Set to SIG_IGN between fork and exec: exec keeps an ignored signal ignored but would reset a
  // handler.
  std::vector<int> ignored;
  // Becomes the child's whole mask, so an empty list also unblocks whatever the test process had
  // blocked.
  std::vector<int> blocked;
  int signal_after_300_ms = 0;
};

// Gives an empty string when the file cannot be opened, so a missing file looks like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test a fresh folder, so the fixed names "out", "err" and "report" cannot clash
// between tests that run at once.
class TarkelTime : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarkel-time-test.XXXXXX";
    // mkdtemp() writes the real name over the X's, hence the writable array. A failed assertion
    // here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An empty name gives the folder itself with a trailing slash, which CommandThatCannotRunIs126
  // uses as a command.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs tarkel-time with `arguments`; its standard output and error go to files.
  run_result run(std::vector<std::string> arguments, const launch& how = {}) const {
    // The tool goes in front as argv[0], which run_directly also gives to execv(). That call does
    // not search PATH.
    arguments.insert(arguments.begin(), TARKEL_TIME);
    return run_directly(arguments, how);
  }

  // Forks and execs, as a shell does: posix_spawn would leave the C library's own
  // signals ignored in the program.
  run_result run_directly(std::vector<std::string> arguments, const launch& how) const {
    // The pointers lead into `arguments`, a copy that lives until the exec. The vector and the
    // file names are made before the fork, so the child has no memory to allocate for them.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string out = path("out");
    const std::string err = path("err");
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      for (const int signal : how.ignored) ::signal(signal, SIG_IGN);
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int signal : how.blocked) sigaddset(&blocked, signal);
      ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(99);
    }
    EXPECT_GT(child, 0);
    if (how.signal_after_300_ms != 0) {
      // Leaves the tool time to start its command and the command time to print its pid. The
      // signal then goes to the tool's process alone, not to a group.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(child, how.signal_after_300_ms);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // The tool itself must exit normally even when its command dies of a signal: that death shows
    // only as a status such as 143. Without a normal exit, WEXITSTATUS below would mean nothing.
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    return {WEXITSTATUS(status), read_file(out), read_file(err), took.count()};
  }

 private:
  std::string dir_;
};

// Used with regex_match, which must cover the whole text, so any extra line on standard error
// fails the test. The percentage has one decimal or is "n/a".
const std::regex default_report(
    R"( \d+\.\d{6}s wall, \d+\.\d{6}s user \+ \d+\.\d{6}s system = \d+\.\d{6}s CPU \((\d+\.\d|n/a)%\)\n)");

struct status_case {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // bytes of the struct.
  friend void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  int status;
  // True when the command ran and the default report is expected, false when the tool gives one
  // line of complaint instead.
  bool reports;
  const char* message;  // on standard error
};

class TarkelTimeStatus : public TarkelTime,
                         public testing::WithParamInterface<status_case> {};

// Runs the case's words as the tool's arguments and checks the status, then the shape of standard
// error. An empty message is found in any text, so the cases that report leave it empty.
TEST_P(TarkelTimeStatus, ExitsWithTheCommandsStatusOrItsOwn) {
  const status_case& c = GetParam();
  const run_result result = run(c.arguments);
  EXPECT_EQ(result.status, c.status);
  if (c.reports) {
    EXPECT_TRUE(std::regex_match(result.err, default_report)) << result.err;
  } else {
    // A refusal is exactly one line: no report and no usage text follows it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
}

// A command's own status passes through. Death by a signal gives 128 plus its number, so SIGTERM
// (15) gives 143 and SIGINT (2) gives 130. A command that is not found gives 127, and the tool's
// own errors give 125.
const status_case status_cases[] = {
    {"Success", {"true"}, 0, true, ""},
    {"Failure", {"false"}, 1, true, ""},
    {"OwnStatus", {"sh", "-c", "exit 42"}, 42, true, ""},
    {"KilledBySignal", {"sh", "-c", "kill -TERM $$"}, 143, true, ""},
    // An interrupt reaches the tool too, which outlives the command to report.
    {"InterruptEndsOnlyTheCommand",
     {"sh", "-c", "kill -INT $PPID; kill -INT $$"},
     130,
     true,
     ""},
    {"NotFound",
     {"tarkel-no-such-command"},
     127,
     false,
     "tarkel-time: cannot run 'tarkel-no-such-command': No such file or directory"},
    {"NoCommand", {}, 125, false, "no command to run"},
    {"UnknownOption", {"-z", "true"}, 125, false, "unknown option '-z'"},
    {"UnknownLongOption", {"--bogus=1", "true"}, 125, false, "unknown option '--bogus'"},
    {"MissingValue", {"-p"}, 125, false, "option -p needs a value"},
    {"AppendWithoutOutput", {"-a", "true"}, 125, false, "-a needs -o FILE"},
    {"UnwritableOutput",
     {"-o", "/nonexistent/report", "true"},
     125,
     false,
     "cannot open '/nonexistent/report'"},
};

// The case's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeStatus, testing::ValuesIn(status_cases),
                         [](const auto& info) { return info.param.name; });

// Found but not runnable: no execute permission, or a folder. (A file with no "#!" line
// goes to /bin/sh, as with execvp.)
TEST_F(TarkelTime, CommandThatCannotRunIs126) {
  const std::string file = path("not-executable");
  // The temporary stream closes at the end of this statement, so the file exists in full before
  // chmod() and the run.
  std::ofstream(file) << "true\n";
  // With no execute bit at all, even root is refused.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const std::string& command : {file, path("")}) {
    const run_result result = run({command});
    EXPECT_EQ(result.status, 126) << command;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  }
}

// A shell on the way would expand $HOME and the star, split "a b" and run the echo after the
// semicolon. Here each word must come out as it went in.
TEST_F(TarkelTime, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> arguments = {"$HOME",     "a b", "*",
                                              "; echo no", "'\"", "|&>"};
  // printf receives a backslash and an n, which it turns into a line feed itself. It uses its
  // format again for each further argument, so every argument gets a line of its own.
  std::vector<std::string> command = {"printf", "%s\\n"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const run_result result = run(command);
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(result.out, expected);
}

TEST_F(TarkelTime, ReportsToStandardErrorAndKeepsOutputApart) {
  const run_result result = run({"echo", "hello"});
  EXPECT_EQ(result.out, "hello\n");
  EXPECT_TRUE(std::regex_match(result.err, default_report)) << result.err;
}

TEST_F(TarkelTime, WritesToAFileTruncatingOrAppending) {
  const std::string report = path("report");
  // Old contents make the first run prove truncation. The second run, with -a, must then leave
  // "first" in place.
  std::ofstream(report) << "old contents\n";
  // Empty standard error shows that the report went to the file and nowhere else.
  EXPECT_EQ(run({"-o", report, "-f", "first", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\n");
  EXPECT_EQ(run({"-o", report, "-a", "-f", "second", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\nsecond\n");
}

TEST_F(TarkelTime, TheReportFileIsNotTheCommandsToWrite) {
  const std::string report = path("report");
  // Descriptor 3 would be the report file if the command inherited it.
  run({"-o", report, "-f", "x", "sh", "-c", "echo leaked >&3"});
  // The shell's write to descriptor 3 has to fail, so the file holds the report alone: "x" and the
  // line feed the tool adds.
  EXPECT_EQ(read_file(report), "x\n");
}

struct format_case {
  const char* name;
  friend void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> options;
  const char* expected;  // a regular expression for the whole report
};

class TarkelTimeFormat : public TarkelTime,
                         public testing::WithParamInterface<format_case> {};

// Each case supplies only options. The command is `true`, which writes nothing, so standard error
// holds the report and nothing else.
TEST_P(TarkelTimeFormat, WritesTheReportLanguage) {
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back("true");
  const run_result result = run(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(GetParam().expected)))
      << result.err;
}

// In the raw strings the tool receives a backslash and a letter, and turns \t and \n into
// characters itself. Places above nine are cut to nine, as 32767 shows, and negative ones give the
// default six, as -32768 shows. Both numbers are the ends of the range -p accepts.
const format_case format_cases[] = {
    {"Escapes", {"-f", R"(%w\t%u\\%s\n)"}, R"(\d+\.\d{6}\t\d+\.\d{6}\\\d+\.\d{6}\n)"},
    {"UnknownEscapeIsKept", {"-f", R"(\x)"}, R"(\\x\n)"},
    {"LineFeedAddedWhenMissing", {"-f", "%w"}, R"(\d+\.\d{6}\n)"},
    {"EmptyFormatIsALineFeed", {"-f", ""}, "\n"},
    {"Places", {"-p", "2", "-f", "%w"}, R"(\d+\.\d{2}\n)"},
    {"PlacesZero", {"-p", "0", "-f", "%w"}, R"(\d+\n)"},
    {"PlacesAboveNine", {"-p", "32767", "-f", "%w"}, R"(\d+\.\d{9}\n)"},
    {"NegativePlaces", {"-p", "-32768", "-f", "%w"}, R"(\d+\.\d{6}\n)"},
    {"DefaultFormatWithPlaces",
     {"-p", "3"},
     R"( \d+\.\d{3}s wall, \d+\.\d{3}s user \+ \d+\.\d{3}s system = \d+\.\d{3}s CPU \((\d+\.\d|n/a)%\)\n)"},
};

INSTANTIATE_TEST_SUITE_P(Options, TarkelTimeFormat, testing::ValuesIn(format_cases),
                         [](const auto& info) { return info.param.name; });

class TarkelTimeBadPlaces : public TarkelTime,
                            public testing::WithParamInterface<const char*> {};

// The complaint must name the accepted range, whether the value is out of range or no number at
// all.
TEST_P(TarkelTimeBadPlaces, IsAUsageError) {
  const run_result result = run({"-p", GetParam(), "true"});
  EXPECT_EQ(result.status, 125);
  EXPECT_NE(result.err.find("-p takes a whole number from -32768 to 32767"),
            std::string::npos)
      << result.err;
}

// 32768 and -32769 lie one step outside the range, and the twenty nines overflow even a 64-bit
// integer. "3x" and "1e2" begin with digits, so a parser that stops at the first bad character
// would wrongly take them.
INSTANTIATE_TEST_SUITE_P(Values, TarkelTimeBadPlaces,
                         testing::Values("32768", "-32769", "", "3x", "x", "1e2",
                                         "99999999999999999999"));

// Help and version are answers, not errors, so they go to standard output with status 0.
TEST_F(TarkelTime, HelpAndVersion) {
  const run_result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* directive : {"%w", "%u", "%s", "%t", "%p", "usage: tarkel-time"}) {
    EXPECT_NE(help.out.find(directive), std::string::npos) << directive;
  }
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarkel-time " TARKEL_TIMER_VERSION "\n");
}

// Adds the first two numbers of a "%u %s" report and ignores whatever follows them. If they cannot
// be read the expectation fails, but the function still returns, with 0 for what was not read.
double total_seconds(const std::string& report) {
  double user = 0;
  double system = 0;
  EXPECT_EQ(std::sscanf(report.c_str(), "%lf %lf", &user, &system), 2) << report;
  return user + system;
}

TEST_F(TarkelTime, CountsABusyChildsProcessorTime) {
  const run_result result = run({"-f", "%u %s", BUSY_CHILD, "300"});
  // User and system time are added because how the work divides between them does not matter here.
  EXPECT_NEAR(total_seconds(result.err), 0.3, 0.05);
}

// Two separate runs of the same work are compared, one timed by the tool and one by GNU time
// running under the tool.
TEST_F(TarkelTime, AgreesWithGnuTime) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const double ours = total_seconds(run({"-f", "%u %s", BUSY_CHILD, "300"}).err);
  const run_result gnu =
      run({"-f", "x", "/usr/bin/time", "-f", "%U %S", BUSY_CHILD, "300"});
  // GNU time's report comes first on the shared standard error; ours is the last line.
  EXPECT_NEAR(ours, total_seconds(gnu.err), 0.04);  // a few ticks of 10 ms
}

// Side by side with time(1): the command starts as a direct child would, gets what the
// tool's own directives say of it, and outlives no signal the tool was sent.
struct parity_case {
  const char* name;
  friend void PrintTo(const parity_case& c, std::ostream* os) { *os << c.name; }
  launch how;
  std::vector<std::string> arguments;  // a leading "@" stands for the test's folder
  int status;
  const char* err;  // a regular expression for all of standard error
  const char* out;  // the same for standard output; nullptr: what a direct child writes
  // An optional further check, called after the patterns for standard error and output have been
  // tried.
  void (*check)(const run_result&) = nullptr;
};

class TarkelTimeParity : public TarkelTime,
                         public testing::WithParamInterface<parity_case> {};

#ifdef __SANITIZE_THREAD__
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif

// Runs the tool with the case's signals and words. Standard output is compared either with a
// pattern or with what the same command writes when started without the tool.
TEST_P(TarkelTimeParity, MatchesADirectChild) {
  const parity_case& c = GetParam();
  if (thread_sanitizer && c.how.signal_after_300_ms != 0) {
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until wait4() returns";
  }
  // qemu-user catches every signal itself, so what the tool's caller ignored is back to
  // the default in the programs the tool starts.
  if (EMULATED && !c.how.ignored.empty()) {
    GTEST_SKIP() << "qemu-user drops an inherited SIG_IGN across exec";
  }
  // Has no "#!" line on purpose, and is made for every case though only "@script" names it.
  std::ofstream(path("script")) << "echo from-sh \"$1\"\n";
  ASSERT_EQ(::chmod(path("script").c_str(), 0755), 0);
  std::vector<std::string> arguments = c.arguments;
  for (std::string& argument : arguments) {
    // Turns "@script" into the script's path in the folder. Some arguments are empty strings, for
    // which argument[0] reads the terminating null character and so does not match.
    if (argument[0] == '@') argument = path(argument.substr(1));
  }
  const run_result result = run(arguments, c.how);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
  if (c.out != nullptr) {
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
  } else {
    // The command to run directly begins after "--", so a case with a null `out` must have one
    // among its arguments. The second run overwrites the output files, but `result` already holds
    // their contents.
    const std::size_t command =
        std::find(arguments.begin(), arguments.end(), "--") - arguments.begin() + 1;
    EXPECT_EQ(result.out,
              run_directly({arguments.begin() + command, arguments.end()}, c.how).out);
  }
  if (c.check != nullptr) c.check(result);
}

// The same pattern as default_report, as text, because the cases keep their patterns as strings.
const char* const default_report_text =
    R"( \d+\.\d{6}s wall, \d+\.\d{6}s user \+ \d+\.\d{6}s system = \d+\.\d{6}s CPU \((\d+\.\d|n/a)%\)\n)";
// The empty format reduces the report to a line feed. The grep prints its own ignored and blocked
// signal masks, which show what the command inherited. Defined ahead of parity_cases, which copies
// it while being initialised.
const std::vector<std::string> signal_state = {
    "-f", "", "--", "/bin/grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"};

// The shell's pid, from the command's output, is gone: the tool waited for it.
void command_is_gone(const run_result& result) {
  const pid_t command = std::atoi(result.out.c_str());
  // kill() takes 0 or a negative number as a process group, so the pid must be positive before it
  // is used below.
  ASSERT_GT(command, 0);
  // Signal 0 sends nothing and only asks whether the process exists. One that had ended but not
  // been waited for would still be found.
  EXPECT_EQ(::kill(command, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_LT(result.seconds, 1.3);  // 0.3 s before the signal, then well within a second
}

// A launch lists ignored signals, blocked signals and the one to send. The shells that print $$
// then exec sleep, so the printed pid is also the sleeper's. SIGHUP is 1, hence 129, and SIGTERM
// is 15, hence 143.
const parity_case parity_cases[] = {
    {"SignalStateOfADirectChild", {}, signal_state, 0, "\n", nullptr},
    {"InheritedIgnoresAndMaskStay",
     {{SIGINT, SIGQUIT, SIGHUP, SIGTERM}, {SIGUSR1}},
     signal_state,
     0,
     "\n",
     nullptr},
    {"ScriptWithoutHashBangRunsInSh",
     {},
     {"@script", "arg"},
     0,
     default_report_text,
     "from-sh arg\n"},
    {"HelpTakesNoValue",
     {},
     {"--help=x"},
     125,
     R"(tarkel-time: option '--help' takes no value \(see tarkel-time --help\)\n)",
     ""},
    {"VersionTakesNoValue",
     {},
     {"--version=1"},
     125,
     R"(tarkel-time: option '--version' takes no value \(see tarkel-time --help\)\n)",
     ""},
    {"MaximumResidentSetSize",
     {},
     {"-f", "%M", BUSY_CHILD, "0", "200"},
     0,
     R"(\d+\n)",
     "",
     [](const run_result& result) {
       const long kib = std::atol(result.err.c_str());
       // From 204800 to just under 245760 KiB: the 200 MiB asked for, with up to 40 MiB for the
       // rest of the process.
       EXPECT_GE(kib, 200 * 1024);
       EXPECT_LT(kib, 240 * 1024);
     }},
    {"ExitStatusAndCommandLineAreNotReadAgain",
     {},
     {"-f", "%x %C|%w|%%x", "sh", "-c", "exit 3", "a%wb%x"},
     3,
     R"(3 sh -c exit 3 a%wb%x\|\d+\.\d{6}\|%3\n)",
     ""},
    {"TermReachesTheCommandAndTheReportIsWritten",
     {{}, {}, SIGTERM},
     {"sh", "-c", "echo $$; exec sleep 30"},
     143,
     default_report_text,
     R"(\d+\n)",
     command_is_gone},
    {"HangupLikewise",
     {{}, {}, SIGHUP},
     {"sh", "-c", "echo $$; exec sleep 30"},
     129,
     default_report_text,
     R"(\d+\n)",
     command_is_gone},
    {"ProcessorTimeFinerThanATick",
     {},
     {"-f", "%u %s", BUSY_CHILD, "55"},
     0,
     R"(\d\.\d{6} \d\.\d{6}\n)",
     "",
     [](const run_result& result) {
       // Ticks of 10 ms would end every value in 0000.
       EXPECT_NE(result.err.substr(4, 4) + result.err.substr(13, 4), "00000000")
           << result.err;
     }},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
