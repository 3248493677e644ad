// Runs the tarkel-time executable as a user would.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

#ifdef __SANITIZE_THREAD__
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || \
    defined(TARKEL_TIMER_COVERAGE)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
// clang's DWARF 5 is more than Debian 12's valgrind reads.
#ifdef __clang__
constexpr bool valgrind_reads_the_tool = false;
#else
constexpr bool valgrind_reads_the_tool = true;
#endif
#ifdef TARKEL_TIMER_COVERAGE
constexpr bool profiled = true;
#else
constexpr bool profiled = false;
#endif

struct run_result {
  int status;  // the exit status, or 128 + N where signal N ended the program
  std::string out;
  std::string err;
  std::string log;  // what the file "log" in the working folder holds afterwards
};

// Who sends a launch's signal, once the command has written its first line.
enum class sender {
  nobody,
  test_to_program,         // the test, to the program it started: the tool or its wrapper
  test_to_programs_group,  // the test, to the group that the program leads
  // The terminal: the program runs in its foreground, in a session whose leader holds
  // the terminal, as a shell does. The terminal's hangup ends that leader, and the
  // system then sends SIGHUP to the foreground group.
  hangup,
};

// Where the program's standard error goes.
enum class error_stream { file, closed, pipe_without_reader };

// How a program is started: in the test's folder, in a session of its own without a
// terminal (but for a hangup), with just the given signals ignored and blocked, perhaps
// by a wrapper such as timeout(1), perhaps short of descriptors, and perhaps signalled
// while the command runs.
struct launch {
  std::vector<int> ignored;
  std::vector<int> blocked;
  std::vector<std::string> wrapper;
  sender signaller = sender::nobody;
  int signal = 0;
  int sends = 1;              // a second apart
  bool once_stopped = false;  // sent once the command, whose pid is its first line, stops
  error_stream err = error_stream::file;
  // Where 0 or more, RLIMIT_NOFILE leaves the program that many descriptors past the
  // lowest free one.
  int spare_descriptors = -1;
  // Whether the program starts with descriptors 0, 1 and 2 alone, as from a plain
  // terminal, whatever the test inherited.
  bool standard_descriptors_alone = false;
  // Where 0 or more, the program runs as a user that no other process has, with
  // RLIMIT_NPROC leaving it that many more processes.
  int spare_processes = -1;
  // Called once the program has started, with its pid and the path of its standard
  // output, before the program is waited for.
  std::function<void(pid_t program, const std::string& out)> meanwhile;
  const char* tool = TARKEL_TIME;
};

launch with_signal_state(std::vector<int> ignored, std::vector<int> blocked) {
  launch how;
  how.ignored = std::move(ignored);
  how.blocked = std::move(blocked);
  return how;
}

launch wrapped(std::vector<std::string> wrapper) {
  launch how;
  how.wrapper = std::move(wrapper);
  return how;
}

launch signalled(sender who, int signal, std::vector<std::string> wrapper = {}) {
  launch how = wrapped(std::move(wrapper));
  how.signaller = who;
  how.signal = signal;
  return how;
}

launch signalled_twice(sender who, int signal) {
  launch how = signalled(who, signal);
  how.sends = 2;
  return how;
}

launch signalled_once_stopped(sender who, int signal, std::vector<std::string> wrapper) {
  launch how = signalled(who, signal, std::move(wrapper));
  how.once_stopped = true;
  return how;
}

launch with_standard_error(error_stream err) {
  launch how;
  how.err = err;
  return how;
}

launch with_spare_processes(int spare) {
  launch how;
  how.spare_processes = spare;
  return how;
}

launch meanwhile(std::function<void(pid_t, const std::string&)> act,
                 std::vector<std::string> wrapper = {}) {
  launch how = wrapped(std::move(wrapper));
  how.meanwhile = std::move(act);
  return how;
}

// The dynamically linked tool under memcheck, which fails the run on a fault or leak.
launch under_memcheck(launch how = {}) {
  how.wrapper = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                 "--errors-for-leak-kinds=definite,indirect"};
  how.tool = TARKEL_TIME_DYNAMIC;
  return how;
}

launch with_standard_descriptors_alone() {
  launch how;
  how.standard_descriptors_alone = true;
  return how;
}

launch with_spare_descriptors(int spare) {
  launch how;
  how.spare_descriptors = spare;
  return how;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::ptrdiff_t lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

bool has_ended(pid_t program) {
  siginfo_t ended{};
  ::waitid(P_PID, program, &ended, WEXITED | WNOHANG | WNOWAIT);
  return ended.si_pid != 0;
}

// Waits until the file `out` has a line, or `program` has ended.
void wait_for_a_line(const std::string& out, pid_t program) {
  while (lines(read_file(out)) == 0 && !has_ended(program)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The processes of the session that `leader` leads, by pid, with their names.
struct session_process {
  pid_t pid;
  std::string name;
  char state;
};

std::vector<session_process> session_of(pid_t leader) {
  std::vector<session_process> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group,
                    &session) == 4 &&
        session == leader) {
      found.push_back({pid, stat.substr(open + 1, close - open - 1), state});
    }
  }
  return found;
}

// The pid of the tool's watcher in the session that `leader` leads, or 0.
pid_t watcher_in(pid_t leader) {
  for (const session_process& process : session_of(leader)) {
    if (process.name == "tarkel-watcher") return process.pid;
  }
  return 0;
}

// Waits up to a minute for `holds`.
template <typename Condition>
bool eventually(Condition holds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The status of `program` once it has ended, told as a shell tells it; -1 where it was
// not the caller's to wait for.
int waited_status(pid_t program) {
  int status = 0;
  if (::waitpid(program, &status, 0) != program) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The status of a child that could not become a user of its own, or as that user cannot
// run the program, as in a build under root's home.
constexpr int cannot_become_its_own_user = 97;

// The processes and threads that the system counts against `user`'s process limit.
rlim_t tasks_of(uid_t user) {
  rlim_t tasks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    unsigned long real_uid = 0;
    unsigned long threads = 0;
    for (std::string line; std::getline(status, line);) {
      std::sscanf(line.c_str(), "Uid: %lu", &real_uid);
      std::sscanf(line.c_str(), "Threads: %lu", &threads);
    }
    if (status.eof() && real_uid == user) tasks += threads;
  }
  return tasks;
}

// A uid that no process has, so that a process limit binds the case's own processes
// alone, whatever else runs on the machine; picked from the test's pid, so that copies
// of the suite run at once pick different ones.
uid_t unused_user() {
  for (uid_t user = 54321 + static_cast<uid_t>(::getpid() % 10000);; ++user) {
    if (tasks_of(user) == 0) return user;
  }
}

// In a child about to exec `program`: it becomes a user of its own (the limit binds
// root only through CAP_SYS_RESOURCE), with `spare_processes` more processes allowed.
void become_a_user_of_its_own(int spare_processes, const char* program) {
  const uid_t user = unused_user();
  const rlim_t limit = 1 + static_cast<rlim_t>(spare_processes);
  const rlimit processes{limit, limit};
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
      ::setrlimit(RLIMIT_NPROC, &processes) != 0 || ::access(program, X_OK) != 0) {
    ::_exit(cannot_become_its_own_user);
  }
}

// The lowest descriptor that is free once the program has been exec'd.
int lowest_free_after_exec() {
  int fd = 0;
  for (int flags; (flags = ::fcntl(fd, F_GETFD)) >= 0 && (flags & FD_CLOEXEC) == 0;) ++fd;
  return fd;
}

class TarkelTime : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarkel-time-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(path("log")) << "earlier report\n";
    std::ofstream(path("script")) << "echo from-sh \"$1\"\n";
    ASSERT_EQ(::chmod(path("script").c_str(), 0755), 0);
    // Orphans come to the test: a command that outlives the tool, and the tool when the
    // process that started it ends first. qemu-user has no subreapers; there the cases
    // that need one skip.
    subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    ASSERT_TRUE(subreaper_ || EMULATED);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool orphans_come_here() const { return subreaper_; }

  // Runs tarkel-time with `arguments` as `how` says.
  run_result run(std::vector<std::string> arguments, const launch& how = {}) const {
    arguments.insert(arguments.begin(), how.tool);
    arguments.insert(arguments.begin(), how.wrapper.begin(), how.wrapper.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = how.signaller == sender::hangup ? run_in_terminal(argv.data(), how)
                                                       : run_alone(argv.data(), how);
    return {status, read_file(path("out")), read_file(path("err")),
            read_file(path("log"))};
  }

 private:
  int run_alone(char** argv, const launch& how) const {
    int err_pipe[2] = {-1, -1};
    if (how.err == error_stream::pipe_without_reader) {
      EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    }
    const pid_t program = ::fork();
    if (program == 0) {
      ::setsid();
      start(argv, how, err_pipe[1]);
    }
    EXPECT_GT(program, 0);
    for (const int end : err_pipe) {
      if (end >= 0) ::close(end);
    }
    if (how.meanwhile) how.meanwhile(program, path("out"));
    if (how.signaller != sender::nobody) {
      wait_for_the_first_line(program);
      if (how.once_stopped) wait_until_the_command_stops();
      for (int sent = 0; sent < how.sends; ++sent) {
        if (sent > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(how.signaller == sender::test_to_programs_group ? -program : program,
               how.signal);
      }
    }
    return waited_status(program);
  }

  int run_in_terminal(char** argv, const launch& how) const {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    EXPECT_EQ(::grantpt(terminal), 0);
    EXPECT_EQ(::unlockpt(terminal), 0);
    const std::string name = ::ptsname(terminal);
    int told[2];
    EXPECT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t leader = ::fork();
    if (leader == 0) {
      ::close(terminal);
      ::setsid();
      // The controlling terminal, whose foreground is the leader's group.
      ::open(name.c_str(), O_RDWR);
      const pid_t program = ::fork();
      if (program == 0) start(argv, how, -1);
      ::write(told[1], &program, sizeof program);
      ::_exit(waited_status(program));  // unless the hangup comes first
    }
    ::close(told[1]);
    pid_t program = 0;
    EXPECT_EQ(::read(told[0], &program, sizeof program), sizeof program);
    ::close(told[0]);
    wait_for_the_first_line(leader);
    ::close(terminal);
    const int leader_status = waited_status(leader);
    return leader_status == 128 + SIGHUP ? waited_status(program) : leader_status;
  }

  // In the child: the program starts as `how` says, its output in the test's files.
  // Forks and execs, as a shell does: posix_spawn would leave the C library's own signals
  // ignored in the program.
  [[noreturn]] void start(char** argv, const launch& how, int err_pipe) const {
    if (::chdir(dir_.c_str()) != 0) ::_exit(98);
    ::dup2(::open("out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), STDOUT_FILENO);
    switch (how.err) {
      case error_stream::file:
        ::dup2(::open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
               STDERR_FILENO);
        break;
      case error_stream::closed:
        ::close(STDERR_FILENO);
        break;
      case error_stream::pipe_without_reader:
        ::dup2(err_pipe, STDERR_FILENO);
        break;
    }
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    for (const int signal : how.ignored) ::signal(signal, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : how.blocked) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (how.standard_descriptors_alone) {
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
    }
    if (how.spare_processes >= 0) become_a_user_of_its_own(how.spare_processes, argv[0]);
    if (how.spare_descriptors >= 0) {
      const rlim_t limit =
          static_cast<rlim_t>(lowest_free_after_exec() + how.spare_descriptors);
      const rlimit descriptors{limit, limit};
      ::setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    ::execvp(argv[0], argv);
    ::_exit(99);
  }

  void wait_until_the_command_stops() const {
    const std::string stat =
        "/proc/" + std::to_string(std::atoi(read_file(path("out")).c_str())) + "/stat";
    for (;;) {
      const std::string fields = read_file(stat);
      const std::size_t state = fields.rfind(')') + 2;
      if (state >= fields.size() || fields[state] == 'T') return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until the command has written a line, or `program` has ended.
  void wait_for_the_first_line(pid_t program) const {
    wait_for_a_line(path("out"), program);
  }

  std::string dir_;
  bool subreaper_ = false;  // orphans come to the test
};

// Regular expressions for what the tool writes.
std::string literally(const std::string& text) {
  static const std::regex special(R"([\\^$.|?*+()[\]{}])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string seconds(int places) {
  if (places == 0) return R"(\d+)";
  return R"(\d+\.\d{)" + std::to_string(places) + "}";
}

std::string default_report(int places = 6) {
  const std::string s = seconds(places);
  return " " + s + "s wall, " + s + R"(s user \+ )" + s + "s system = " + s +
         R"(s CPU \((\d+\.\d|n/a)%\)\n)";
}

std::string exited_with(int status) {
  return "Command exited with non-zero status " + std::to_string(status) + "\n";
}

std::string terminated_by(int signal) {
  return "Command terminated by signal " + std::to_string(signal) + "\n";
}

std::string complaint(const std::string& message) {
  return "tarkel-time: " + literally(message) + "\n";
}

std::string usage_error(const std::string& message) {
  return "tarkel-time: " + literally(message) + R"( \(see tarkel-time --help\)\n)";
}

std::string portable_report(int places) {
  const std::string s = seconds(places);
  return "real " + s + "\nuser " + s + "\nsys " + s + "\n";
}

std::string verbose_report(const std::string& command, int exit_status, int places) {
  const std::string time = seconds(places);
  const std::string count = R"(\d+)";
  const std::pair<const char*, std::string> items[] = {
      {"Command being timed", "\"" + literally(command) + "\""},
      {"User time (seconds)", time},
      {"System time (seconds)", time},
      {"Percent of CPU this job got", R"((\d+\.\d|n/a)%)"},
      {"Elapsed (wall clock) time (seconds)", time},
      {"Average shared text size (kbytes)", count},
      {"Average unshared data size (kbytes)", count},
      {"Average stack size (kbytes)", count},
      {"Average total size (kbytes)", count},
      {"Maximum resident set size (kbytes)", count},
      {"Average resident set size (kbytes)", count},
      {"Major (requiring I/O) page faults", count},
      {"Minor (reclaiming a frame) page faults", count},
      {"Voluntary context switches", count},
      {"Involuntary context switches", count},
      {"Swaps", count},
      {"File system inputs", count},
      {"File system outputs", count},
      {"Socket messages sent", count},
      {"Socket messages received", count},
      {"Signals delivered", count},
      {"Page size (bytes)", count},
      {"Exit status", std::to_string(exit_status)},
  };
  std::string report;
  for (const auto& [label, value] : items) {
    report += "\t" + literally(label) + ": " + value + "\n";
  }
  return report;
}

// Found but not runnable: no execute permission, or a folder. (A file with no "#!" line
// goes to /bin/sh, as with execvp.)
TEST_F(TarkelTime, CommandThatCannotRunIs126) {
  const std::string file = path("not-executable");
  std::ofstream(file) << "true\n";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const std::string& command : {file, path("")}) {
    const run_result result = run({command});
    EXPECT_EQ(result.status, 126) << command;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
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
  EXPECT_TRUE(std::regex_match(result.err, std::regex(default_report()))) << result.err;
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
  // The tool starts with descriptor 3 free, so that the report file takes it, and the
  // command would write there if it inherited it.
  run({"-o", report, "-f", "x", "sh", "-c", "echo leaked >&3; exit 0"},
      with_standard_descriptors_alone());
  EXPECT_EQ(read_file(report), "x\n");
}

struct format_case {
  const char* name;
  friend void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> options;
  std::string expected;  // a regular expression for the whole report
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

TEST_P(TarkelTimeBadPlaces, IsAUsageError) {
  const run_result result = run({"--places", GetParam(), "true"});
  EXPECT_EQ(result.status, 125);
  EXPECT_NE(
      result.err.find("option '--places' takes a whole number from -32768 to 32767"),
      std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Values, TarkelTimeBadPlaces,
                         testing::Values("32768", "-32769", "", "3x", "x", "1e2",
                                         "99999999999999999999"));

TEST_F(TarkelTime, HelpAndVersion) {
  const run_result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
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

// Side by side with time(1): the command starts as a direct child would, gets what the
// tool's own directives say of it and each signal meant for it once, and the tool exits
// with the command's status.
struct parity_case {
  const char* name;
  friend void PrintTo(const parity_case& c, std::ostream* os) { *os << c.name; }
  launch how;
  std::vector<std::string> arguments;
  int status;
  std::string err;  // a regular expression for all of standard error
  std::string out;  // the same for standard output
  void (*check)(const run_result&) = nullptr;
};

// Standard output too long for a regular expression, which the case's check reads.
const std::string any_output = "(any output)";

class TarkelTimeParity : public TarkelTime,
                         public testing::WithParamInterface<parity_case> {};

TEST_P(TarkelTimeParity, MatchesTime) {
  const parity_case& c = GetParam();
  if (thread_sanitizer && c.how.signaller != sender::nobody) {
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until the wait returns";
  }
  if (c.how.meanwhile && (thread_sanitizer || EMULATED)) {
    GTEST_SKIP() << "ThreadSanitizer holds signals back; qemu-user names processes "
                    "after itself and keeps real-time signals";
  }
  if (!c.how.wrapper.empty() && c.how.wrapper[0] == "valgrind" &&
      (EMULATED || instrumented || !valgrind_reads_the_tool ||
       ::access("/usr/bin/valgrind", X_OK) != 0)) {
    GTEST_SKIP() << "no valgrind for this tool";
  }
  // qemu-user catches every signal itself, so what the tool's caller ignored is back to
  // the default in the programs the tool starts.
  if (EMULATED && !c.how.ignored.empty()) {
    GTEST_SKIP() << "qemu-user drops an inherited SIG_IGN across exec";
  }
  if (EMULATED && c.how.spare_descriptors >= 0) {
    GTEST_SKIP() << "qemu-user needs descriptors of its own";
  }
  if (profiled && c.how.spare_descriptors >= 0) {
    GTEST_SKIP() << "the instrumented tool needs a descriptor for its profile";
  }
  if ((EMULATED || thread_sanitizer) && c.how.spare_processes >= 0) {
    GTEST_SKIP() << "the emulator's and the sanitizer's threads count as processes";
  }
  if (c.how.spare_processes >= 0 && ::geteuid() != 0) {
    GTEST_SKIP() << "only root may run a case as another user";
  }
  if (profiled && c.how.spare_processes >= 0) {
    GTEST_SKIP() << "another user may not write the instrumented tool's profile";
  }
  // Orphans are the test's to reap only as a subreaper, and qemu-user has neither
  // subreapers nor a parent-death signal.
  if (!orphans_come_here() &&
      (c.how.signaller == sender::hangup || c.how.signal == SIGKILL)) {
    GTEST_SKIP() << "no subreaper under emulation";
  }
  const run_result result = run(c.arguments, c.how);
  if (result.status == cannot_become_its_own_user)
    GTEST_SKIP() << "cannot run the tool as a user of its own";
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
  if (c.out != any_output) {
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
  }
  if (c.check != nullptr) c.check(result);
}

// The command's signal state, and what it is when the caller leaves it as `how` says.
const std::vector<std::string> signal_state_command = {
    "-f", "", "/bin/grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"};

std::string signal_state_of(const launch& how) {
  const auto mask = [](const std::vector<int>& signals) {
    unsigned long long bits = 0;
    for (const int signal : signals) bits |= 1ULL << (signal - 1);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return std::string(text);
  };
  return "SigBlk:\t" + mask(how.blocked) + "\nSigIgn:\t" + mask(how.ignored) + "\n";
}

// The same command run twice as a series.
std::vector<std::string> series_of(const std::vector<std::string>& arguments) {
  std::vector<std::string> series = {"-r", "2"};
  series.insert(series.end(), arguments.begin(), arguments.end());
  return series;
}

const launch plain;
const launch callers_ignores_and_mask =
    with_signal_state({SIGINT, SIGQUIT, SIGHUP, SIGTERM}, {SIGUSR1});
const launch ignoring_children = with_signal_state({SIGCHLD}, {});

// A command that writes its pid, then waits to be ended by a signal.
const std::vector<std::string> sleeper = {"sh", "-c", "echo $$; exec sleep 30"};

pid_t command_pid(const run_result& result) {
  const pid_t command = std::atoi(result.out.c_str());
  EXPECT_GT(command, 0);
  return command;
}

// The tool waited for the command: its pid is gone.
void command_is_gone(const run_result& result) {
  EXPECT_EQ(::kill(command_pid(result), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The tool's end ended the command, which is the test's to reap.
void command_was_killed(const run_result& result) {
  EXPECT_EQ(waited_status(command_pid(result)), 128 + SIGKILL);
}

// The count of the command's own memory, not the tool's.
void memory_is_the_commands(const run_result& result) {
  if (instrumented)
    GTEST_SKIP() << "the instrumented tool's memory is copied into the command";
  // The two counts differ by a few pages; the tool's own set is several hundred KiB.
  const long reported = std::atol(result.err.c_str());
  const long own = std::atol(result.out.c_str());
  EXPECT_LT(reported, own + 128) << "the command's own peak: " << own << " KiB";
}

// Sends the tool 5,000 queued real-time signals once its command has started.
constexpr int queued_sends = 5000;
void queue_many(pid_t program, const std::string& out) {
  wait_for_a_line(out, program);
  for (int sent = 0; sent < queued_sends; ++sent) {
    while (::sigqueue(program, SIGRTMIN + 1, sigval{}) != 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void each_queued_signal_arrived(const run_result& result) {
  std::size_t arrived = 0;
  for (std::size_t at = 0;
       (at = result.out.find("RTMIN+1 from parent\n", at)) != std::string::npos; ++at) {
    ++arrived;
  }
  EXPECT_EQ(arrived, static_cast<std::size_t>(queued_sends));
}

// What pgrep, pidof and killall find by the tool's name: the tool alone. The watcher has
// a name of its own, and a signal sent to it alone is passed on.
void signal_by_name(pid_t program, const std::string& out) {
  wait_for_a_line(out, program);
  std::vector<pid_t> named_as_the_tool;
  pid_t watcher = 0;
  // The watcher renames itself once forked, as the command starts.
  EXPECT_TRUE(eventually([&] {
    named_as_the_tool.clear();
    for (const session_process& process : session_of(program)) {
      if (process.name == "tarkel-time") named_as_the_tool.push_back(process.pid);
      if (process.name == "tarkel-watcher") watcher = process.pid;
    }
    return watcher > 0;
  }));
  EXPECT_EQ(named_as_the_tool, std::vector<pid_t>{program});
  ASSERT_GT(watcher, 0);
  const std::string arguments =
      read_file("/proc/" + std::to_string(watcher) + "/cmdline");
  EXPECT_EQ(arguments.substr(0, arguments.find('\0')), "tarkel-watcher");
  ::kill(watcher, SIGTERM);
}

// The watcher ended or stopped by someone: the tool ends it, waits for it, and starts
// another, so that group signals still reach the command once each, and what the tool is
// sent alone is passed on.
template <int signal>
void lose_the_watcher(pid_t program, const std::string& out) {
  wait_for_a_line(out, program);
  pid_t watcher = 0;
  EXPECT_TRUE(eventually([&] { return (watcher = watcher_in(program)) > 0; }));
  ASSERT_GT(watcher, 0);
  ::kill(watcher, signal);
  pid_t replacement = 0;
  EXPECT_TRUE(eventually([&] {
    replacement = watcher_in(program);
    return replacement > 0 && replacement != watcher;
  }));
  for (int sent = 0; sent < 10; ++sent) {
    ::kill(-program, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(program, SIGTERM);
}

// Standard signals sent close together may merge into one pending.
const std::string ten_group_signals_then_term =
    R"(\d+\n(USR1\n){1,10}TERM from parent\n)";

// TERM sent to the tool and to its watcher, each alone, as `pkill tarkel` sends it: the
// command, which it would end, is not in the group that both got it from.
void term_the_tool_and_its_watcher(pid_t program, const std::string&) {
  EXPECT_TRUE(eventually([&] {
    const auto session = session_of(program);
    return std::any_of(session.begin(), session.end(),
                       [](const session_process& p) { return p.name == "sleep"; });
  }));
  const pid_t watcher = watcher_in(program);
  ASSERT_GT(watcher, 0);
  ::kill(program, SIGTERM);
  ::kill(watcher, SIGTERM);
}

// A real-time signal queued to the tool with a value.
void queue_with_a_value(pid_t program, const std::string& out) {
  wait_for_a_line(out, program);
  sigval value{};
  value.sival_int = 4242;
  ::sigqueue(program, SIGRTMIN + 2, value);
}

// However many runs, the tool has the command and its watcher, and each run's command is
// waited for; once the tool has ended, nothing of it is left in its session.
void processes_stay_few(pid_t program, const std::string&) {
  std::size_t most = 0;
  while (!has_ended(program)) {
    most = std::max(most, session_of(program).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(most, 3u);
  EXPECT_EQ(session_of(program).size(), 1u);  // the tool, not yet waited for
}

const parity_case parity_cases[] = {
    {"Success", plain, {"true"}, 0, default_report(), ""},
    {"Failure", plain, {"false"}, 1, exited_with(1) + default_report(), ""},
    {"OwnStatus",
     plain,
     {"sh", "-c", "exit 42"},
     42,
     exited_with(42) + default_report(),
     ""},
    {"KilledBySignal",
     plain,
     {"sh", "-c", "kill -TERM $$"},
     143,
     terminated_by(SIGTERM) + default_report(),
     ""},
    // An interrupt reaches the tool too, which outlives the command to report.
    {"InterruptEndsOnlyTheCommand",
     plain,
     {"sh", "-c", "kill -INT $PPID; kill -INT $$"},
     130,
     terminated_by(SIGINT) + default_report(),
     ""},
    {"NotFound",
     plain,
     {"tarkel-no-such-command"},
     127,
     complaint("cannot run 'tarkel-no-such-command': No such file or directory") +
         exited_with(127) + default_report(),
     ""},
    {"NotFoundIsReportedToTheFile",
     plain,
     {"-o", "log", "tarkel-no-such-command"},
     127,
     complaint("cannot run 'tarkel-no-such-command': No such file or directory"),
     "",
     [](const run_result& result) {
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
    {"SignalStateOfADirectChild", plain, signal_state_command, 0, "\n",
     signal_state_of(plain)},
    {"InheritedIgnoresAndMaskStay", callers_ignores_and_mask, signal_state_command, 0,
     "\n", signal_state_of(callers_ignores_and_mask)},
    // The tool waits for the command all the same, and the command inherits the ignore.
    {"CallerIgnoringChildren", ignoring_children, signal_state_command, 0, "\n",
     signal_state_of(ignoring_children)},
    // The tool ignores SIGPIPE for its report and takes SIGCHLD after each run: the
    // next run's command still starts as the first did.
    {"EveryRunOfASeriesStartsAsTheFirst", plain, series_of(signal_state_command), 0,
     "[\\s\\S]*", signal_state_of(plain) + signal_state_of(plain)},
    {"EveryRunOfASeriesKeepsTheCallersState", callers_ignores_and_mask,
     series_of(signal_state_command), 0, "[\\s\\S]*",
     signal_state_of(callers_ignores_and_mask) +
         signal_state_of(callers_ignores_and_mask)},
    {"EveryRunOfASeriesKeepsTheCallersIgnoredChildren", ignoring_children,
     series_of(signal_state_command), 0, "[\\s\\S]*",
     signal_state_of(ignoring_children) + signal_state_of(ignoring_children)},
    {"ScriptWithoutHashBangRunsInSh",
     plain,
     {"./script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    // An empty PATH entry is the working folder.
    {"ScriptFoundThroughPathRunsInSh",
     wrapped({"env", "PATH=/nonexistent:"}),
     {"script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    // Each entry that denies the name is passed, and its error kept over a later one's.
    {"PathSearchGoesPastADeniedFile",
     wrapped({"sh", "-c", "mkdir denied && : >denied/script && PATH=denied: exec \"$@\"",
              "sh"}),
     {"script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    {"DeniedFileFoundThroughPathIs126",
     wrapped({"env", "PATH=:/nonexistent"}),
     {"log"},
     126,
     complaint("cannot run 'log': Permission denied") + exited_with(126) +
         default_report(),
     ""},
    // ulimit -n 4: the tool needs no descriptor of its own, the command has the one.
    {"OneSpareDescriptorIsEnough",
     with_spare_descriptors(1),
     {"cat", "log"},
     0,
     default_report(),
     "earlier report\n"},
    {"OneSpareDescriptorIsEnoughForASeries",
     with_spare_descriptors(1),
     {"-r", "3", "-f", "%x", "true"},
     0,
     R"(runs    3\n(\w+ +0\n){4})",
     ""},
    {"MaximumResidentSetSize",
     plain,
     {"-f", "%M", BUSY_CHILD, "0", "200"},
     0,
     R"(\d+\n)",
     "",
     [](const run_result& result) {
       const long kib = std::atol(result.err.c_str());
       EXPECT_GE(kib, 200 * 1024);
       EXPECT_LT(kib, 240 * 1024);
     }},
    {"MemoryOfASmallCommandIsItsOwn",
     plain,
     {"-f", "%M", PEAK_MEMORY},
     0,
     R"(\d+\n)",
     R"(\d+\n)",
     memory_is_the_commands},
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
    {"TermReachesTheCommandAndTheReportIsWritten",
     signalled(sender::test_to_program, SIGTERM), sleeper, 143,
     terminated_by(SIGTERM) + default_report(), R"(\d+\n)", command_is_gone},
    {"HangupLikewise", signalled(sender::test_to_program, SIGHUP), sleeper, 129,
     terminated_by(SIGHUP) + default_report(), R"(\d+\n)", command_is_gone},
    // Each way a signal may be meant for the command brings it there once: passed on by
    // the tool where the tool alone was sent it, from the sender where the group was.
    {"TermToTheToolReachesTheCommandOnce",
     signalled(sender::test_to_program, SIGTERM),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    {"UserSignalToTheToolReachesTheCommandWhichRunsOn",
     signalled(sender::test_to_program, SIGUSR1),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nUSR1 from parent\n)"},
    {"UserSignalToTheToolsGroupReachesTheCommandOnce",
     signalled(sender::test_to_programs_group, SIGUSR2),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nUSR2\n)"},
    {"TwoInterruptsToTheToolsGroupReachTheCommandTwice",
     signalled_twice(sender::test_to_programs_group, SIGINT),
     {SIGNAL_LOG, "3000"},
     0,
     default_report(),
     R"(\d+\nINT\nINT\n)"},
    {"TwoTermsToTheToolReachTheCommandTwice",
     signalled_twice(sender::test_to_program, SIGTERM),
     {SIGNAL_LOG, "3000"},
     0,
     default_report(),
     R"(\d+\nTERM from parent\nTERM from parent\n)"},
    // A command that signals the tool means the tool.
    {"TheCommandsOwnSignalIsNotPassedBack",
     plain,
     {"sh", "-c", "trap 'echo passed back' USR1; kill -USR1 $PPID; sleep 1"},
     0,
     default_report(),
     ""},
    {"TermToTheToolsGroupReachesTheCommandOnce",
     signalled(sender::test_to_programs_group, SIGTERM),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM\n)"},
    {"HangupToTheToolsGroupLikewise",
     signalled(sender::test_to_programs_group, SIGHUP),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nHUP\n)"},
    {"InterruptToTheToolsGroupLikewise",
     signalled(sender::test_to_programs_group, SIGINT),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nINT\n)"},
    // The command has left the tool's group: the signal goes to the command alone.
    {"TermReachesACommandThatLeftItsGroup",
     signalled(sender::test_to_program, SIGTERM),
     {"setsid", SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    // timeout(1) sends its signal to the tool, then to the tool's group, and SIGCONT
    // likewise; with --foreground, its signal to the tool alone.
    {"TimeoutReachesTheCommandOnce",
     signalled(sender::test_to_program, SIGTERM, {"timeout", "3600"}),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM\nCONT\n)"},
    {"TimeoutsDeadlineReachesTheCommandOnce",
     wrapped({"timeout", "1"}),
     {SIGNAL_LOG},
     124,
     default_report(),
     R"(\d+\nTERM\nCONT\n)"},
    {"TimeoutInTheForegroundReachesTheCommandOnce",
     wrapped({"timeout", "--foreground", "1"}),
     {SIGNAL_LOG},
     124,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    {"StoppedCommandEndsAtTheTimeout",
     wrapped({"timeout", "2"}),
     {"sh", "-c", "kill -STOP $$"},
     124,
     terminated_by(SIGTERM) + default_report(),
     ""},
    // A command in a group of its own gets what the tool's group is sent, once.
    {"StoppedCommandInAGroupOfItsOwnEndsAtTheTimeout",
     wrapped({"timeout", "2"}),
     {"setsid", "sh", "-c", "kill -STOP $$"},
     124,
     terminated_by(SIGTERM) + default_report(),
     ""},
    {"ContinueToTheToolReachesACommandInAGroupOfItsOwn",
     signalled_once_stopped(sender::test_to_program, SIGCONT, {}),
     {"setsid", "sh", "-c", "echo $$; kill -STOP $$; echo continued"},
     0,
     default_report(),
     R"(\d+\ncontinued\n)"},
    {"TermToTheToolsGroupReachesACommandInAGroupOfItsOwnOnce",
     signalled(sender::test_to_programs_group, SIGTERM),
     {"setsid", SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    // The system follows the hangup with a SIGCONT.
    {"TerminalHangupReachesTheCommandOnce",
     signalled(sender::hangup, SIGHUP),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nHUP\nCONT\n)"},
    {"KillToTheToolsGroupEndsTheCommand",
     signalled(sender::test_to_programs_group, SIGKILL), sleeper, 128 + SIGKILL, "",
     R"(\d+\n)", command_was_killed},
    {"KillToTheToolAloneEndsTheCommand", signalled(sender::test_to_program, SIGKILL),
     sleeper, 128 + SIGKILL, "", R"(\d+\n)", command_was_killed},
    {"ProcessorTimeFinerThanATick",
     plain,
     {"-f", "%u %s", BUSY_CHILD, "55"},
     0,
     R"(\d\.\d{6} \d\.\d{6}\n)",
     "",
     [](const run_result& result) {
       // Ticks of 10 ms would end every value in 0000.
       EXPECT_NE(result.err.substr(4, 4) + result.err.substr(13, 4), "00000000")
           << result.err;
     }},
    {"QueuedRealTimeSignalsAreEachPassedOn",
     meanwhile(queue_many),
     {SIGNAL_LOG, "1000"},
     0,
     default_report(),
     any_output,
     each_queued_signal_arrived},
    {"ByNameTheToolIsFoundAloneAndTheWatcherPassesOn",
     meanwhile(signal_by_name),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    {"AKilledWatcherIsReplaced",
     meanwhile(lose_the_watcher<SIGKILL>),
     {SIGNAL_LOG},
     0,
     default_report(),
     ten_group_signals_then_term},
    {"AStoppedWatcherIsEndedAndReplaced",
     meanwhile(lose_the_watcher<SIGSTOP>),
     {SIGNAL_LOG},
     0,
     default_report(),
     ten_group_signals_then_term},
    {"TermToTheToolAndItsWatcherEachAloneEndsTheCommandOnce",
     meanwhile(term_the_tool_and_its_watcher),
     {"sleep", "60"},
     128 + SIGTERM,
     terminated_by(SIGTERM) + default_report(),
     ""},
    {"ARealTimeSignalPassedOnKeepsItsValue",
     meanwhile(queue_with_a_value),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nRTMIN\+2 from parent with value 4242\n)"},
    {"ProcessesStayFewAndNoneOutlivesTheTool",
     meanwhile(processes_stay_few),
     {"-r", "3000", "-f", "", "true"},
     0,
     "runs    3000\n(\\w+ +\n){4}",
     ""},
    // The command ends before the tool can tell that the TERM was its alone.
    {"TermThatLandsAsTheCommandEndsIs143",
     signalled(sender::test_to_program, SIGTERM),
     {"sh", "-c", "echo $$; exec sleep 0.1"},
     143,
     "(" + terminated_by(SIGTERM) + ")?" + default_report(),
     R"(\d+\n)"},
    {"SeriesCutShortByTermIs143",
     signalled(sender::test_to_program, SIGTERM),
     {"-r", "50", "-f", "%x", SIGNAL_LOG, "300"},
     143,
     "runs    1 of 50\n(\\w+ +143\n){4}",
     R"(\d+\nTERM from parent\n)"},
    // The tool ends by the command's SIGINT, so that the shell ends its loop.
    {"InterruptEndsALoopOverTheTool",
     signalled(sender::test_to_programs_group, SIGINT,
               {"bash", "-c", "for i in 1 2 3; do \"$0\" \"$@\"; done; echo went-on"}),
     sleeper, 128 + SIGINT, terminated_by(SIGINT) + default_report(), R"(\d+\n)"},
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
    // Room for the command but not the watcher, run after run.
    {"ASeriesCompletesUnderAProcessLimit",
     with_spare_processes(1),
     {"-r", "300", "-f", "%x", "true"},
     0,
     "runs    300\n(\\w+ +0\n){4}",
     ""},
    {"MemcheckFindsNoFaultInARun",
     under_memcheck(),
     {"-f", "%x", "sh", "-c", "exit 3"},
     3,
     exited_with(3) + "3\n",
     ""},
    {"MemcheckFindsNoFaultInASeries",
     under_memcheck(),
     {"--json", "-o", "log", "-r", "3", "true"},
     0,
     "",
     ""},
    {"MemcheckFindsNoFaultPassingOnASignal",
     under_memcheck(signalled(sender::test_to_program, SIGTERM)),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    {"ValgrindRunsTheTool",
     wrapped({"valgrind", "-q", "--tool=none"}),
     {"-f", "%x", "sh", "-c", "exit 3"},
     3,
     exited_with(3) + "3\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

// Each signal that would end the tool, sent to it alone, reaches the command once; the
// tool outlives it and reports.
struct fatal_signal_case {
  int signal;
  const char* logged;  // as the log names it
  friend void PrintTo(const fatal_signal_case& c, std::ostream* os) { *os << c.logged; }
};

class TarkelTimeFatalSignal : public TarkelTime,
                              public testing::WithParamInterface<fatal_signal_case> {};

TEST_P(TarkelTimeFatalSignal, ReachesTheCommandOnce) {
  if (thread_sanitizer) GTEST_SKIP() << "ThreadSanitizer holds a signal back";
  if (EMULATED && GetParam().signal == SIGRTMAX) {
    GTEST_SKIP() << "qemu-user keeps the last real-time signals for itself";
  }
  const run_result result =
      run({SIGNAL_LOG}, signalled(sender::test_to_program, GetParam().signal));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(default_report()))) << result.err;
  EXPECT_TRUE(std::regex_match(
      result.out,
      std::regex(R"(\d+\n)" + literally(GetParam().logged) + " from parent\n")))
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TarkelTimeFatalSignal,
    testing::Values(
        fatal_signal_case{SIGHUP, "HUP"}, fatal_signal_case{SIGINT, "INT"},
        fatal_signal_case{SIGQUIT, "QUIT"}, fatal_signal_case{SIGUSR2, "USR2"},
        fatal_signal_case{SIGALRM, "ALRM"}, fatal_signal_case{SIGPIPE, "PIPE"},
        fatal_signal_case{SIGXCPU, "XCPU"}, fatal_signal_case{SIGXFSZ, "XFSZ"},
        fatal_signal_case{SIGVTALRM, "VTALRM"}, fatal_signal_case{SIGPROF, "PROF"},
        fatal_signal_case{SIGRTMIN, "RTMIN+0"}, fatal_signal_case{SIGRTMAX, "RTMIN+30"}),
    [](const auto& info) {
      std::string name = info.param.logged;
      name.erase(std::remove(name.begin(), name.end(), '+'), name.end());
      return name;
    });

// What the first process of a pid namespace of its own tells of the bystander.
enum : int { bystander_lived = 0, bystander_killed = 1, no_namespace = 77 };

// Runs as that first process, where pids are handed out in turn and ns_last_pid sets the
// next one. The tool runs a command that writes its pid and ends, then is held writing
// its report to a full pipe while a bystander takes the command's pid, and is sent
// SIGTERM.
int bystander_fate() {
  int report[2];
  int said[2];
  if (::pipe(report) != 0 || ::pipe(said) != 0) return no_namespace;
  ::fcntl(report[1], F_SETFL, O_NONBLOCK);
  while (::write(report[1], "x", 1) == 1) {
  }
  ::fcntl(report[1], F_SETFL, 0);
  const pid_t tool = ::fork();
  if (tool == 0) {
    ::dup2(said[1], STDOUT_FILENO);
    ::dup2(report[1], STDERR_FILENO);
    ::execl(TARKEL_TIME, TARKEL_TIME, "sh", "-c", "echo $$", nullptr);
    ::_exit(99);
  }
  ::close(report[1]);
  ::close(said[1]);
  char line[32] = {};
  if (::read(said[0], line, sizeof line - 1) <= 0) return no_namespace;
  const pid_t command = std::atoi(line);
  while (::kill(command, 0) == 0) {  // until the tool has reaped it
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::ofstream("/proc/sys/kernel/ns_last_pid") << command - 1;
  const pid_t bystander = ::fork();
  if (bystander == 0) {
    ::pause();
    ::_exit(0);
  }
  if (bystander == command) ::kill(tool, SIGTERM);
  char drained[4096];
  while (::read(report[0], drained, sizeof drained) > 0) {
  }
  waited_status(tool);
  ::kill(bystander, SIGKILL);
  const int fate = waited_status(bystander);
  if (bystander != command) return no_namespace;
  return fate == 128 + SIGKILL ? bystander_lived : bystander_killed;
}

TEST_F(TarkelTime, NoSignalReachesAProcessThatTookTheCommandsPid) {
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(no_namespace);
    const pid_t first = ::fork();
    if (first == 0) ::_exit(bystander_fate());
    ::_exit(waited_status(first));
  }
  const int fate = waited_status(outer);
  if (fate == no_namespace) GTEST_SKIP() << "no pid namespace of the test's own";
  EXPECT_EQ(fate, bystander_lived);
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

// Python's json module reads the report, and checks it against the arguments given.
bool python_checks(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"python3", "-c", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t python = ::fork();
  if (python == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(99);
  }
  return waited_status(python) == 0;
}

bool has_python() { return python_checks("import json", {}); }

// Every argument, given in hexadecimal after the report file, is in "command", and
// byte for byte in "command_bytes" where it is not UTF-8.
constexpr const char* check_command = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    report = json.loads(f.read().decode('utf-8'))
expected = [bytes.fromhex(a) for a in sys.argv[2:]]
assert len(report['command']) == len(expected), report
if 'command_bytes' in report:
    assert [bytes.fromhex(a) for a in report['command_bytes']] == expected, report
    assert any(b'\xef\xbf\xbd' in a.encode() for a in report['command'])
else:
    assert [a.encode('utf-8') for a in report['command']] == expected, report
)";

std::string hex(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

TEST_F(TarkelTime, JsonHoldsAnyArguments) {
  if (!has_python()) GTEST_SKIP() << "no python3";
  std::mt19937 random(27);
  for (int round = 0; round < 20; ++round) {
    // Most bytes from the top half, where UTF-8 is easily broken, some ASCII.
    std::vector<std::string> command = {"true"};
    for (int i = 0; i < 8; ++i) {
      std::string argument;
      for (auto n = random() % 8; n > 0; --n) {
        const auto byte = random() % 4 == 0 ? 1 + random() % 127 : 128 + random() % 128;
        argument += static_cast<char>(byte);
      }
      command.push_back(argument);
    }
    std::vector<std::string> arguments = {"--json", "-o", path("report")};
    arguments.insert(arguments.end(), command.begin(), command.end());
    ASSERT_EQ(run(arguments).status, 0);
    std::vector<std::string> expected = {path("report")};
    for (const std::string& argument : command) expected.push_back(hex(argument));
    EXPECT_TRUE(python_checks(check_command, expected)) << read_file(path("report"));
  }
}

// The keys of one real run, and of a series, with their types.
constexpr const char* check_keys = R"(
import json, sys
run_keys = {
    'exit_status': int, 'signal': type(None), 'wall_seconds': float,
    'user_seconds': float, 'system_seconds': float, 'cpu_percent': (float, type(None)),
    'average_shared_text_kib': int, 'average_unshared_data_kib': int,
    'average_stack_kib': int, 'average_total_kib': int, 'max_resident_kib': int,
    'average_resident_kib': int, 'major_page_faults': int, 'minor_page_faults': int,
    'voluntary_context_switches': int, 'involuntary_context_switches': int,
    'swaps': int, 'file_system_inputs': int, 'file_system_outputs': int,
    'socket_messages_sent': int, 'socket_messages_received': int,
    'signals_delivered': int, 'page_size_bytes': int}
def check_run(record):
    assert set(record) == set(run_keys), set(record) ^ set(run_keys)
    for key, kind in run_keys.items():
        assert isinstance(record[key], kind), (key, record[key])
    assert record['wall_seconds'] > 0 and record['max_resident_kib'] > 0
    assert record['page_size_bytes'] > 0 and record['exit_status'] == 0
single = json.load(open(sys.argv[1]))
assert single.pop('command') == ['sh', '-c', 'exit 0']
check_run(single)
series = json.load(open(sys.argv[2]))
assert set(series) == {'command', 'exit_status', 'planned_runs', 'warmup_runs',
                       'statistics', 'runs'}, series.keys()
assert (series['planned_runs'], series['warmup_runs'], len(series['runs'])) == (3, 1, 3)
for record in series['runs']:
    check_run(record)
statistics = series['statistics']
for name in ('wall_seconds', 'user_seconds', 'system_seconds'):
    values = [record[name] for record in series['runs']]
    summary = statistics[name]
    assert set(summary) == {'mean', 'standard_deviation', 'median', 'min', 'max'}
    assert (summary['min'], summary['max']) == (min(values), max(values)), summary
    assert summary['median'] == sorted(values)[1], summary
assert statistics['max_resident_kib'] == max(r['max_resident_kib'] for r in series['runs'])
)";

TEST_F(TarkelTime, JsonHasEveryKey) {
  if (!has_python()) GTEST_SKIP() << "no python3";
  ASSERT_EQ(run({"--json", "-o", path("single"), "sh", "-c", "exit 0"}).status, 0);
  ASSERT_EQ(run({"--json", "-r", "3", "--warmup=1", "-o", path("series"), "true"}).status,
            0);
  EXPECT_TRUE(python_checks(check_keys, {path("single"), path("series")}))
      << read_file(path("single")) << read_file(path("series"));
}

}  // namespace
