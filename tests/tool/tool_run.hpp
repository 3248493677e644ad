// Runs the tarkel-time executable as a user would, and reads what it writes.
#ifndef TARKEL_TIMER_TESTS_TOOL_RUN_HPP
#define TARKEL_TIMER_TESTS_TOOL_RUN_HPP

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tool_run {

#ifdef __SANITIZE_THREAD__
inline constexpr bool thread_sanitizer = true;
#else
inline constexpr bool thread_sanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || \
    defined(TARKEL_TIMER_COVERAGE)
inline constexpr bool instrumented = true;
#else
inline constexpr bool instrumented = false;
#endif
// clang's DWARF 5 is more than Debian 12's valgrind reads.
#ifdef __clang__
inline constexpr bool valgrind_reads_the_tool = false;
#else
inline constexpr bool valgrind_reads_the_tool = true;
#endif
#ifdef TARKEL_TIMER_COVERAGE
inline constexpr bool profiled = true;
#else
inline constexpr bool profiled = false;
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

launch with_signal_state(std::vector<int> ignored, std::vector<int> blocked);
launch wrapped(std::vector<std::string> wrapper);
launch signalled(sender who, int signal, std::vector<std::string> wrapper = {});
launch signalled_twice(sender who, int signal);
launch signalled_once_stopped(sender who, int signal, std::vector<std::string> wrapper);
launch with_standard_error(error_stream err);
launch with_spare_processes(int spare);
launch meanwhile(std::function<void(pid_t, const std::string&)> act,
                 std::vector<std::string> wrapper = {});
// The dynamically linked tool under memcheck, which fails the run on a fault or leak.
launch under_memcheck(launch how = {});
launch with_standard_descriptors_alone();
launch with_spare_descriptors(int spare);

// The program started as a shell would start it, with nothing else arranged.
inline const launch plain;

std::string read_file(const std::string& path);
std::ptrdiff_t lines(const std::string& text);
bool has_ended(pid_t program);

// Waits until the file `out` has a line, or `program` has ended.
void wait_for_a_line(const std::string& out, pid_t program);

// The processes of the session that `leader` leads, by pid, with their names.
struct session_process {
  pid_t pid;
  std::string name;
  char state;
};

std::vector<session_process> session_of(pid_t leader);

// The pid of the tool's watcher in the session that `leader` leads, or 0.
pid_t watcher_in(pid_t leader);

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
int waited_status(pid_t program);

// The status of a child that could not become a user of its own, or as that user cannot
// run the program, as in a build under root's home.
inline constexpr int cannot_become_its_own_user = 97;

class TarkelTime : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool orphans_come_here() const { return subreaper_; }

  // Runs tarkel-time with `arguments` as `how` says.
  run_result run(std::vector<std::string> arguments, const launch& how = {}) const;

 private:
  int run_alone(char** argv, const launch& how) const;
  int run_in_terminal(char** argv, const launch& how) const;
  [[noreturn]] void start(char** argv, const launch& how, int err_pipe) const;
  void wait_until_the_command_stops() const;
  // Waits until the command has written a line, or `program` has ended.
  void wait_for_the_first_line(pid_t program) const;

  std::string dir_;
  bool subreaper_ = false;  // orphans come to the test
};

// Regular expressions for what the tool writes.
std::string literally(const std::string& text);
std::string seconds(int places);
std::string default_report(int places = 6);
std::string exited_with(int status);
std::string terminated_by(int signal);
std::string complaint(const std::string& message);
std::string usage_error(const std::string& message);
std::string portable_report(int places);
std::string verbose_report(const std::string& command, int exit_status, int places);

// The user plus the system seconds of a report that starts as "%u %s" or "%U %S" do.
double total_seconds(const std::string& report);

// A command that writes its pid, then waits to be ended by a signal.
inline const std::vector<std::string> sleeper = {"sh", "-c", "echo $$; exec sleep 30"};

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
inline const std::string any_output = "(any output)";

// Each test file instantiates its own cases as Commands/TarkelTimeParity, with
// TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }, so that
// every case keeps one name wherever it lives, which CI's filters match.
class TarkelTimeParity : public TarkelTime,
                         public testing::WithParamInterface<parity_case> {
 protected:
  // Runs the case, or skips it where this build or machine cannot.
  void runs_as_time_would(const parity_case& c) const;
};

}  // namespace tool_run

#endif  // TARKEL_TIMER_TESTS_TOOL_RUN_HPP
