// Runs the tarkel-time executable as a user would.
#include "tool_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tool_run {
namespace {

// The processes and threads that the system counts against `user`'s process limit.
rlim_t tasks_of(uid_t user) {
  rlim_t tasks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    unsigned long real_uid = 0;
    unsigned long threads = 0;
    for (std::string line; std::getline(status, line);) {
      // Every line is tried against both patterns, and a line that doesn't match leaves its
      // variable as it was. The first number after "Uid:" is the real uid.
      std::sscanf(line.c_str(), "Uid: %lu", &real_uid);
      std::sscanf(line.c_str(), "Threads: %lu", &threads);
    }
    // Only a status read to its end counts. An entry that is no process, or a process that has
    // gone, fails to open and never reaches end of file; its real_uid of 0 would otherwise pass
    // for root's.
    if (status.eof() && real_uid == user) tasks += threads;
  }
  return tasks;
}

// A uid that no process has, so that a process limit binds the case's own processes
// alone, whatever else runs on the machine; picked from the test's pid, so that copies
// of the suite run at once pick different ones.
uid_t unused_user() {
  // Pid 12345 starts the search at 54321 + 2345 = 56666. A uid with tasks is passed over for the
  // next one up.
  for (uid_t user = 54321 + static_cast<uid_t>(::getpid() % 10000);; ++user) {
    if (tasks_of(user) == 0) return user;
  }
}

// In a child about to exec `program`: it becomes a user of its own (the limit binds
// root only through CAP_SYS_RESOURCE), with `spare_processes` more processes allowed.
void become_a_user_of_its_own(int spare_processes, const char* program) {
  const uid_t user = unused_user();
  // The 1 is this process itself, which counts against the new user's limit. With 2 to spare the
  // limit is 3; with 0 it is 1, and a fork by that user fails.
  const rlim_t limit = 1 + static_cast<rlim_t>(spare_processes);
  const rlimit processes{limit, limit};
  // The groups and the gid change first, since setuid gives up the privilege they need. access
  // comes last because it checks with the real uid, so it tells whether the new user can run the
  // program.
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0 ||
      ::setrlimit(RLIMIT_NPROC, &processes) != 0 || ::access(program, X_OK) != 0) {
    ::_exit(cannot_become_its_own_user);
  }
}

// The lowest descriptor that is free once the program has been exec'd.
int lowest_free_after_exec() {
  int fd = 0;
  // fcntl gives -1 for a closed descriptor, which ends the search, as does one that exec will
  // close. With 0, 1 and 2 inherited and 3 close-on-exec, the result is 3.
  for (int flags; (flags = ::fcntl(fd, F_GETFD)) >= 0 && (flags & FD_CLOEXEC) == 0;) ++fd;
  return fd;
}

}  // namespace

launch with_signal_state(std::vector<int> ignored, std::vector<int> blocked) {
  launch how;
  how.ignored = std::move(ignored);
  how.blocked = std::move(blocked);
  return how;
}

// run puts these words ahead of the tool, so the process that the test starts, signals and waits
// for is then the wrapper.
launch wrapped(std::vector<std::string> wrapper) {
  launch how;
  how.wrapper = std::move(wrapper);
  return how;
}

// For a hangup, run_in_terminal doesn't read the signal number: closing the terminal is what sends
// SIGHUP.
launch signalled(sender who, int signal, std::vector<std::string> wrapper) {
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

// The command must print its pid as its first line, because wait_until_the_command_stops reads it
// from there.
launch signalled_once_stopped(sender who, int signal, std::vector<std::string> wrapper) {
  launch how = signalled(who, signal, std::move(wrapper));
  how.once_stopped = true;
  return how;
}

// Unless the stream is a file, start creates no "err", and the result's err reads as empty.
launch with_standard_error(error_stream err) {
  launch how;
  how.err = err;
  return how;
}

// 0 is a real limit, not "no limit"; a negative number leaves the user and the limit alone.
launch with_spare_processes(int spare) {
  launch how;
  how.spare_processes = spare;
  return how;
}

// run_alone calls `act` in the test's own process, before any signal is sent. The program isn't
// waited for until `act` returns, so its pid stays valid meanwhile.
launch meanwhile(std::function<void(pid_t, const std::string&)> act,
                 std::vector<std::string> wrapper) {
  launch how = wrapped(std::move(wrapper));
  how.meanwhile = std::move(act);
  return how;
}

launch under_memcheck(launch how) {
  // This replaces any wrapper that `how` already had, while its other settings stay. An error
  // found by memcheck shows as exit status 99 in place of the program's own.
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

// A file that cannot be opened reads as empty. The polling loops rely on this, as the output may
// not exist yet and a /proc entry may vanish.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts newlines, so a last line still being written is not counted.
std::ptrdiff_t lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

bool has_ended(pid_t program) {
  // With WNOHANG, si_pid stays 0 while the program runs. WNOWAIT leaves an ended program to be
  // reaped, so that waited_status can still collect its status afterwards.
  siginfo_t ended{};
  ::waitid(P_PID, program, &ended, WEXITED | WNOHANG | WNOWAIT);
  return ended.si_pid != 0;
}

void wait_for_a_line(const std::string& out, pid_t program) {
  // The second condition ends the wait for a program that dies without writing, such as one whose
  // exec failed.
  while (lines(read_file(out)) == 0 && !has_ended(program)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<session_process> session_of(pid_t leader) {
  std::vector<session_process> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Names that aren't numbers, such as "self", give 0 and are skipped.
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // A process name may itself hold spaces and parentheses, so it runs from the first "(" to the
    // last ")": "42 (a) b) S 1 42 42" gives the name "a) b", state S, parent 1, group 42 and
    // session 42.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    // A process that ended after the folder was listed has an empty stat.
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

pid_t watcher_in(pid_t leader) {
  for (const session_process& process : session_of(leader)) {
    // The kernel keeps 15 characters of a process name; this one has 14, so it can be compared
    // whole.
    if (process.name == "tarkel-watcher") return process.pid;
  }
  return 0;
}

int waited_status(pid_t program) {
  int status = 0;
  if (::waitpid(program, &status, 0) != program) return -1;
  // Exit status 3 gives 3, and an end by SIGKILL gives 128 + 9 = 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void TarkelTime::SetUp() {
  char pattern[] = "/tmp/tarkel-time-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // mkdtemp has replaced the X's in place, so `pattern` now holds the folder's real path.
  dir_ = pattern;
  // The earlier line lets a case tell whether a run appended to the log, replaced it or left it
  // alone.
  std::ofstream(path("log")) << "earlier report\n";
  // The script has no "#!" line, so the kernel refuses to exec it; it runs only where the caller
  // falls back to a shell, as execvp does.
  std::ofstream(path("script")) << "echo from-sh \"$1\"\n";
  ASSERT_EQ(::chmod(path("script").c_str(), 0755), 0);
  // Orphans come to the test: a command that outlives the tool, and the tool when the
  // process that started it ends first. qemu-user has no subreapers; there the cases
  // that need one skip.
  subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  ASSERT_TRUE(subreaper_ || EMULATED);
}

void TarkelTime::TearDown() { std::filesystem::remove_all(dir_); }

run_result TarkelTime::run(std::vector<std::string> arguments, const launch& how) const {
  arguments.insert(arguments.begin(), how.tool);
  // Inserted after the tool, the wrapper ends up in front: {"timeout", "5"} around the argument
  // "true" gives timeout, 5, the tool, true.
  arguments.insert(arguments.begin(), how.wrapper.begin(), how.wrapper.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `arguments`, which must not change until the program
  // has been started.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int status = how.signaller == sender::hangup ? run_in_terminal(argv.data(), how)
                                                     : run_alone(argv.data(), how);
  return {status, read_file(path("out")), read_file(path("err")), read_file(path("log"))};
}

int TarkelTime::run_alone(char** argv, const launch& how) const {
  int err_pipe[2] = {-1, -1};
  if (how.err == error_stream::pipe_without_reader) {
    // Close-on-exec keeps the read end out of the program. Once the test has closed its own ends
    // below, no reader is left, and a write raises SIGPIPE or fails with EPIPE.
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  }
  const pid_t program = ::fork();
  if (program == 0) {
    ::setsid();
    // The new session makes the child's pid its group and session id too, which the negative pid
    // in kill and session_of depend on. start never returns, so the child cannot run on into the
    // test's code.
    start(argv, how, err_pipe[1]);
  }
  EXPECT_GT(program, 0);
  for (const int end : err_pipe) {
    if (end >= 0) ::close(end);
  }
  if (how.meanwhile) how.meanwhile(program, path("out"));
  if (how.signaller != sender::nobody) {
    // A first line shows that the command is running, so the signal cannot arrive before there is
    // a command.
    wait_for_the_first_line(program);
    if (how.once_stopped) wait_until_the_command_stops();
    for (int sent = 0; sent < how.sends; ++sent) {
      // A standard signal sent while the same one is still pending merges with it; the pause gives
      // the first time to be taken.
      if (sent > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      ::kill(how.signaller == sender::test_to_programs_group ? -program : program,
             how.signal);
    }
  }
  return waited_status(program);
}

int TarkelTime::run_in_terminal(char** argv, const launch& how) const {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal, 0);
  EXPECT_EQ(::grantpt(terminal), 0);
  EXPECT_EQ(::unlockpt(terminal), 0);
  // Copied at once, because ptsname returns a buffer that a later call may overwrite.
  const std::string name = ::ptsname(terminal);
  int told[2];
  EXPECT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t leader = ::fork();
  // The leader closes its copy of the master side, so that the test holds the last one and closing
  // it hangs up the terminal.
  if (leader == 0) {
    ::close(terminal);
    ::setsid();
    // The controlling terminal, whose foreground is the leader's group.
    ::open(name.c_str(), O_RDWR);
    // The program stays in the leader's group, the terminal's foreground, and so gets the SIGHUP.
    // The leader passes its pid through the pipe because the test may have to wait for it
    // directly.
    const pid_t program = ::fork();
    if (program == 0) start(argv, how, -1);
    ::write(told[1], &program, sizeof program);
    ::_exit(waited_status(program));  // unless the hangup comes first
  }
  ::close(told[1]);
  pid_t program = 0;
  // The test has closed its own write end, so a leader that dies before writing gives end of file
  // here, not an endless wait.
  EXPECT_EQ(::read(told[0], &program, sizeof program), sizeof program);
  ::close(told[0]);
  // The leader is watched, not the program, which is still the leader's child and not the test's
  // to wait for.
  wait_for_the_first_line(leader);
  ::close(terminal);
  const int leader_status = waited_status(leader);
  // A leader ended by the hangup gives 128 + 1 = 129; the orphaned program has then come to the
  // test as subreaper. Otherwise the leader exited with the program's status.
  return leader_status == 128 + SIGHUP ? waited_status(program) : leader_status;
}

// In the child: the program starts as `how` says, its output in the test's files.
// Forks and execs, as a shell does: posix_spawn would leave the C library's own signals
// ignored in the program.
void TarkelTime::start(char** argv, const launch& how, int err_pipe) const {
  // Comes first, since "out" and "err" are relative names. Statuses 97, 98 and 99 tell a failed
  // change of user, chdir and exec apart.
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
  // Ignored signals stay ignored across exec, so whatever the test inherited is undone before the
  // launch's own list applies. The calls for SIGKILL and SIGSTOP fail without effect.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  for (const int signal : how.ignored) ::signal(signal, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  // The mask also survives exec; SIG_SETMASK replaces it whole, so nothing the test had blocked
  // remains.
  for (const int signal : how.blocked) sigaddset(&blocked, signal);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  // Must follow the switch above, which still needs `err_pipe`.
  if (how.standard_descriptors_alone) {
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
  }
  // Follows the opening of the output files, which the new user might not be able to open, and
  // precedes the descriptor limit, since the search for a free uid opens files under /proc.
  if (how.spare_processes >= 0) become_a_user_of_its_own(how.spare_processes, argv[0]);
  if (how.spare_descriptors >= 0) {
    // The limit is one more than the highest descriptor allowed: with 3 the lowest free and 1 to
    // spare it is 4, which leaves just descriptor 3.
    const rlim_t limit =
        static_cast<rlim_t>(lowest_free_after_exec() + how.spare_descriptors);
    const rlimit descriptors{limit, limit};
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  ::execvp(argv[0], argv);
  ::_exit(99);
}

void TarkelTime::wait_until_the_command_stops() const {
  const std::string stat =
      "/proc/" + std::to_string(std::atoi(read_file(path("out")).c_str())) + "/stat";
  for (;;) {
    const std::string fields = read_file(stat);
    // The state letter stands two places after the last ")". If the command has gone, `fields` is
    // empty and npos + 2 wraps round to 1, which is past the end, so the wait ends.
    const std::size_t state = fields.rfind(')') + 2;
    if (state >= fields.size() || fields[state] == 'T') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TarkelTime::wait_for_the_first_line(pid_t program) const {
  wait_for_a_line(path("out"), program);
}

std::string literally(const std::string& text) {
  static const std::regex special(R"([\\^$.|?*+()[\]{}])");
  // "$&" stands for the character matched, so "a.b" becomes "a\.b".
  return std::regex_replace(text, special, R"(\$&)");
}

std::string seconds(int places) {
  // Without decimal places there is no point either: 0 matches "12", and 2 matches "0.05".
  if (places == 0) return R"(\d+)";
  return R"(\d+\.\d{)" + std::to_string(places) + "}";
}

std::string default_report(int places) {
  // With 6 places this matches " 0.100000s wall, 0.050000s user + 0.010000s system = 0.060000s CPU
  // (60.0%)" and its newline; the percentage may also be "n/a".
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
  // The message is plain text and gets escaped; the tail is already an expression, with its
  // parentheses escaped by hand.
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
    // Labels are escaped for their parentheses, but values are expressions already and must go in
    // as they are. The array's order is the order the report's lines must have.
    report += "\t" + literally(label) + ": " + value + "\n";
  }
  return report;
}

double total_seconds(const std::string& report) {
  double user = 0;
  double system = 0;
  // Text after the two numbers is ignored: "0.25 0.50 x" gives 0.75. A number that cannot be read
  // fails the test and counts as 0.
  EXPECT_EQ(std::sscanf(report.c_str(), "%lf %lf", &user, &system), 2) << report;
  return user + system;
}

void TarkelTimeParity::runs_as_time_would(const parity_case& c) const {
  // GTEST_SKIP returns from this function, so every check of the build and machine stands before
  // the run.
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
  // Tested before the expectations, because this status comes from the child's set-up and says
  // nothing about the tool.
  if (result.status == cannot_become_its_own_user)
    GTEST_SKIP() << "cannot run the tool as a user of its own";
  EXPECT_EQ(result.status, c.status) << result.err;
  // regex_match must cover the whole text, so an unexpected extra line fails the case.
  EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
  if (c.out != any_output) {
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
  }
  // Runs even after a failed expectation above, since EXPECT doesn't leave the function.
  if (c.check != nullptr) c.check(result);
}

}  // namespace tool_run
