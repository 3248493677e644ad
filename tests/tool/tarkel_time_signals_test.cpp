// Signals meant for the command, sent to the tool, its group, its watcher or its
// terminal: each reaches the command once, and none reaches a process that is not it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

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

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

const parity_case parity_cases[] = {
    // An interrupt reaches the tool too, which outlives the command to report.
    {"InterruptEndsOnlyTheCommand",
     plain,
     {"sh", "-c", "kill -INT $PPID; kill -INT $$"},
     130,
     terminated_by(SIGINT) + default_report(),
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
    // The command ends before the tool can tell that the TERM was its alone.
    {"TermThatLandsAsTheCommandEndsIs143",
     signalled(sender::test_to_program, SIGTERM),
     {"sh", "-c", "echo $$; exec sleep 0.1"},
     143,
     "(" + terminated_by(SIGTERM) + ")?" + default_report(),
     R"(\d+\n)"},
    // The tool ends by the command's SIGINT, so that the shell ends its loop.
    {"InterruptEndsALoopOverTheTool",
     signalled(sender::test_to_programs_group, SIGINT,
               {"bash", "-c", "for i in 1 2 3; do \"$0\" \"$@\"; done; echo went-on"}),
     sleeper, 128 + SIGINT, terminated_by(SIGINT) + default_report(), R"(\d+\n)"},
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

}  // namespace
}  // namespace tool_run
