// Runs the tarkel-time executable as a user would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct run_result {
  int status;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TarkelTime : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarkel-time-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs tarkel-time with `arguments`; its standard output and error go to files.
  run_result run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), TARKEL_TIME);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int error =
        ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), read_file(path("out")), read_file(path("err"))};
  }

 private:
  std::string dir_;
};

const std::regex default_report(
    R"( \d+\.\d{6}s wall, \d+\.\d{6}s user \+ \d+\.\d{6}s system = \d+\.\d{6}s CPU \((\d+\.\d|n/a)%\)\n)");

struct status_case {
  const char* name;
  friend void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  int status;
  bool reports;
  const char* message;  // on standard error
};

class TarkelTimeStatus : public TarkelTime,
                         public testing::WithParamInterface<status_case> {};

TEST_P(TarkelTimeStatus, ExitsWithTheCommandsStatusOrItsOwn) {
  const status_case& c = GetParam();
  const run_result result = run(c.arguments);
  EXPECT_EQ(result.status, c.status);
  if (c.reports) {
    EXPECT_TRUE(std::regex_match(result.err, default_report)) << result.err;
  } else {
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
}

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
    {"MissingValue", {"-p"}, 125, false, "option -p needs a value"},
    {"AppendWithoutOutput", {"-a", "true"}, 125, false, "-a needs -o FILE"},
    {"UnwritableOutput",
     {"-o", "/nonexistent/report", "true"},
     125,
     false,
     "cannot open '/nonexistent/report'"},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeStatus, testing::ValuesIn(status_cases),
                         [](const auto& info) { return info.param.name; });

// Found but not runnable: no execute permission, or not a program at all.
TEST_F(TarkelTime, CommandThatCannotRunIs126) {
  for (const auto& [mode, message] :
       {std::pair{0644, "Permission denied"}, std::pair{0755, "Exec format error"}}) {
    const std::string command = path("not-a-program");
    std::ofstream(command) << "\x7f\x01 not a program\n";
    ASSERT_EQ(::chmod(command.c_str(), mode), 0);
    const run_result result = run({command});
    EXPECT_EQ(result.status, 126);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
}

TEST_F(TarkelTime, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> arguments = {"$HOME",     "a b", "*",
                                              "; echo no", "'\"", "|&>"};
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
  std::ofstream(report) << "old contents\n";
  EXPECT_EQ(run({"-o", report, "-f", "first", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\n");
  EXPECT_EQ(run({"-o", report, "-a", "-f", "second", "true"}).err, "");
  EXPECT_EQ(read_file(report), "first\nsecond\n");
}

TEST_F(TarkelTime, TheReportFileIsNotTheCommandsToWrite) {
  const std::string report = path("report");
  // Descriptor 3 would be the report file if the command inherited it.
  run({"-o", report, "-f", "x", "sh", "-c", "echo leaked >&3"});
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

TEST_P(TarkelTimeFormat, WritesTheReportLanguage) {
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back("true");
  const run_result result = run(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(GetParam().expected)))
      << result.err;
}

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

TEST_P(TarkelTimeBadPlaces, IsAUsageError) {
  const run_result result = run({"-p", GetParam(), "true"});
  EXPECT_EQ(result.status, 125);
  EXPECT_NE(result.err.find("-p takes a whole number from -32768 to 32767"),
            std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Values, TarkelTimeBadPlaces,
                         testing::Values("32768", "-32769", "", "3x", "x", "1e2",
                                         "99999999999999999999"));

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

double total_seconds(const std::string& report) {
  double user = 0;
  double system = 0;
  EXPECT_EQ(std::sscanf(report.c_str(), "%lf %lf", &user, &system), 2) << report;
  return user + system;
}

TEST_F(TarkelTime, CountsABusyChildsProcessorTime) {
  const run_result result = run({"-f", "%u %s", BUSY_CHILD, "300"});
  EXPECT_NEAR(total_seconds(result.err), 0.3, 0.05);
}

TEST_F(TarkelTime, AgreesWithGnuTime) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time";
  const double ours = total_seconds(run({"-f", "%u %s", BUSY_CHILD, "300"}).err);
  const run_result gnu =
      run({"-f", "x", "/usr/bin/time", "-f", "%U %S", BUSY_CHILD, "300"});
  // GNU time's report comes first on the shared standard error; ours is the last line.
  EXPECT_NEAR(ours, total_seconds(gnu.err), 0.04);  // a few ticks of 10 ms
}

}  // namespace
