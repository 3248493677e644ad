// Runs tarkel-time as a person would, in an interactive shell on a terminal: the
// shell's job control and the terminal's keys reach the command as if it ran alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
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

// How long an awaited event may take on a loaded machine before the case fails.
constexpr auto patience = std::chrono::seconds(60);

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The fields of /proc/PID/stat after the command's name: state, parent, group, session...
std::vector<std::string> status_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  return words;
}

// An interactive bash on a pseudo-terminal of its own, in `folder`, that tells of each
// job's change of state at once.
class terminal {
 public:
  // False where the system gives no pseudo-terminal.
  bool open(const std::string& folder) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    const std::string name = ::ptsname(master_);
    shell_ = ::fork();
    if (shell_ == 0) {
      ::setsid();
      const int slave = ::open(name.c_str(), O_RDWR);  // the controlling terminal
      for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
      if (::chdir(folder.c_str()) != 0) ::_exit(98);
      for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setenv("PS1", "prompt$ ", 1);
      ::setenv("TERM", "dumb", 1);
      ::setenv("HISTFILE", "/dev/null", 1);
      ::execlp("bash", "bash", "--norc", "--noprofile", "-i", "-b", nullptr);
      ::_exit(99);
    }
    return shell_ > 0 && shows("prompt$ ");
  }

  ~terminal() {
    if (shell_ > 0) end_the_session();
    if (master_ >= 0) ::close(master_);
    if (shell_ > 0) ::waitpid(shell_, nullptr, 0);
  }

  void type(const std::string& keys) const {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Whether `text` shows after what was last awaited, within the patience.
  bool shows(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const std::size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up || !read_some()) return false;
    }
  }

  // Whether a job, not the shell, holds the terminal and reads whole lines with echo.
  bool job_reads() {
    return eventually([&] {
      termios modes{};
      const pid_t foreground = ::tcgetpgrp(master_);
      return foreground > 0 && foreground != shell_ &&
             ::tcgetattr(master_, &modes) == 0 &&
             (modes.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    });
  }

  template <typename Condition>
  bool eventually(Condition holds) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      read_some(1);
    }
    return true;
  }

  const std::string& screen() const { return screen_; }

 private:
  // Reads what the terminal shows, waiting up to `milliseconds` for it; false once the
  // shell has gone.
  bool read_some(int milliseconds = 100) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0) return true;
    char text[4096];
    const ssize_t n = ::read(master_, text, sizeof text);
    if (n <= 0) return false;
    screen_.append(text, static_cast<std::size_t>(n));
    return true;
  }

  // The shell, and whatever a failed case left running in its session.
  void end_the_session() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      const std::vector<std::string> status = status_of(pid);
      if (status.size() > 3 && std::atoi(status[3].c_str()) == shell_) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  int master_ = -1;
  pid_t shell_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

// What a case does at the terminal, in turn.
struct step {
  enum {
    type,           // `text` at the keyboard
    see,            // `text` on the screen
    logged,         // `number` lines in the file "log"
    job_reads,      // the shell has given the terminal to a job
    wait_a_second,  // a person's pause
    signal_tool,    // `number`, to the tool alone: the parent of the log's first line
    signal_group,   // `number`, to the tool's process group
    stopped,        // the process whose pid is the log's first line
  } act;
  std::string text;
  int number = 0;
};

step type(std::string keys) { return {step::type, std::move(keys)}; }
step see(std::string text) { return {step::see, std::move(text)}; }
step logged(int lines) { return {step::logged, "", lines}; }
const step job_reads{step::job_reads, ""};
const step wait_a_second{step::wait_a_second, ""};
step signal_tool(int signal) { return {step::signal_tool, "", signal}; }
step signal_group(int signal) { return {step::signal_group, "", signal}; }
const step stopped{step::stopped, ""};

struct terminal_case {
  const char* name;
  friend void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.name; }
  std::vector<step> steps;
  std::string log;  // a regular expression for the file "log" afterwards, if not empty
};

// The command lines typed: the tool, its report the command's status.
const std::string timed = std::string(TARKEL_TIME) + " -f 'report %x' ";
const std::string logging = timed + SIGNAL_LOG " 3000 >log";

class TarkelTimeInATerminal : public testing::TestWithParam<terminal_case> {
 protected:
  void SetUp() override {
    if (EMULATED) GTEST_SKIP() << "qemu-user takes the terminal's signals itself";
    if (thread_sanitizer) GTEST_SKIP() << "ThreadSanitizer holds a signal back";
    char pattern[] = "/tmp/tarkel-time-terminal.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string log() const { return read_file(dir_ + "/log"); }

  pid_t logged_pid() const { return std::atoi(log().c_str()); }

  bool lines_in_log(int lines) const {
    const std::string text = log();
    return std::count(text.begin(), text.end(), '\n') >= lines;
  }

  // Takes `s` at `shell`; false where what it awaits does not come.
  bool take(const step& s, terminal& shell) const {
    switch (s.act) {
      case step::type:
        shell.type(s.text);
        return true;
      case step::see:
        return shell.shows(s.text);
      case step::logged:
        return shell.eventually([&] { return lines_in_log(s.number); });
      case step::job_reads:
        return shell.job_reads();
      case step::wait_a_second:
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
      case step::signal_tool:
        return ::kill(std::atoi(status_of(logged_pid()).at(1).c_str()), s.number) == 0;
      case step::signal_group:
        return ::kill(-std::atoi(status_of(logged_pid()).at(2).c_str()), s.number) == 0;
      case step::stopped:
        return shell.eventually([&] { return status_of(logged_pid()).at(0) == "T"; });
    }
    return false;
  }

  std::string dir_;
};

TEST_P(TarkelTimeInATerminal, ActsAsTheCommandAlone) {
  terminal shell;
  if (!shell.open(dir_)) GTEST_SKIP() << "no pseudo-terminal, or no bash";
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    ASSERT_TRUE(take(GetParam().steps[i], shell)) << "step " << i << "; the screen:\n"
                                                  << shell.screen() << "\nthe log:\n"
                                                  << log();
  }
  if (!GetParam().log.empty()) {
    EXPECT_TRUE(std::regex_match(log(), std::regex(GetParam().log))) << log();
  }
}

const terminal_case terminal_cases[] = {
    // The background job stops as it reads the terminal, and reads it after fg.
    {"BackgroundJobReadsTheTerminalAfterFg",
     {type(timed + "cat &\n"), see("Stopped"), type("fg\n"), job_reads,
      type("typed line\n"), see("typed line\r\ntyped line\r\n"), type("\x04"),
      see("report 0")},
     ""},
    {"KillOfAStoppedJobEndsIt",
     {type(timed + "cat &\n"), see("Stopped"), type("kill %1\n"), see("report 143")},
     ""},
    {"CtrlZStopsTheCommand",
     {type(timed + "sh -c 'echo $$ >log; while :; do :; done'\n"), logged(1),
      type("\x1a"), see("Stopped"), stopped, type("kill %1\n"), see("report 143")},
     ""},
    {"TwoCtrlCsReachTheCommandTwice",
     {type(logging + "\n"), logged(1), type("\x03"), logged(2), wait_a_second,
      type("\x03"), see("report 0")},
     R"(\d+\nINT\nINT\n)"},
    {"TimeoutTypedAtAPromptSendsItsSignalOnce",
     {type("timeout 1 " + logging + "\n"), see("report 0")},
     R"(\d+\nTERM\nCONT\n)"},
    {"TimeoutInTheForegroundLikewise",
     {type("timeout --foreground 1 " + logging + "\n"), see("report 0")},
     R"(\d+\nTERM from parent\n)"},
    {"TermToTheToolAloneReachesTheCommandOnce",
     {type(logging + "\n"), logged(1), signal_tool(SIGTERM), see("report 0")},
     R"(\d+\nTERM from parent\n)"},
    {"TermToTheForegroundGroupReachesTheCommandOnce",
     {type(logging + "\n"), logged(1), signal_group(SIGTERM), see("report 0")},
     R"(\d+\nTERM\n)"},
    // Drawn over itself on one line, then spaced out before the report.
    {"ALongSeriesShowsItsProgressOnOneLine",
     {type(std::string(TARKEL_TIME) + " -r 8 sleep 0.3\n"), see("\rtarkel-time: run "),
      see(", about "), see("\rtarkel-time: run 7 of 8, under a second left"),
      see("\r                                            \rruns    8\r\n")},
     ""},
    {"KillOfARunningJobReachesTheCommandOnce",
     {type(logging + " &\n"), logged(1), type("kill %1\n"), see("report 0")},
     R"(\d+\nTERM\n)"},
};

INSTANTIATE_TEST_SUITE_P(Shell, TarkelTimeInATerminal, testing::ValuesIn(terminal_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
