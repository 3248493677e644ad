#include "run_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "failure.hpp"
#include "interval.hpp"
#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::tool {
namespace {

// The signals meant for the command that the tool handles while the command runs.
constexpr int command_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Sets the disposition of `signal`, with an empty mask. Async-signal-safe: a handler
// and a vfork child call it too.
void set_disposition(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

// What the tool was started with: the command inherits it, and the tool takes it back
// once the command has ended.
struct start_state {
  sigset_t mask;
  struct sigaction dispositions[std::size(command_signals)];  // of command_signals
  bool ignores_children;  // SIGCHLD, which the tool itself needs at its default
};

// Records the start state, then blocks the command's signals, so that none arrives
// before the tool is ready for it, and sets SIGCHLD to its default.
start_state take_start_state() {
  start_state start{};
  sigset_t blocked;
  sigemptyset(&blocked);
  for (std::size_t i = 0; i < std::size(command_signals); ++i) {
    sigaddset(&blocked, command_signals[i]);
    ::sigaction(command_signals[i], nullptr, &start.dispositions[i]);
  }
  ::sigprocmask(SIG_BLOCK, &blocked, &start.mask);
  struct sigaction children {};
  ::sigaction(SIGCHLD, nullptr, &children);
  start.ignores_children = children.sa_handler == SIG_IGN;
  if (start.ignores_children) set_disposition(SIGCHLD, SIG_DFL);
  return start;
}

// Where the command runs. In a terminal's foreground it stays in the tool's process
// group, so that it reads the terminal and takes its Ctrl-C; what the terminal or others
// send to that group reaches both. Elsewhere the command gets a group of its own, and
// the tool passes on what its group is sent: a signal then reaches the command once,
// however it was sent.
struct placement {
  bool shares_group;
  bool leads_session;  // the tool: a hangup then reaches it alone
};

placement placement_of_the_command() {
  bool foreground = false;
  const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal >= 0) {
    foreground = ::tcgetpgrp(terminal) == ::getpgrp();
    ::close(terminal);
  }
  return {foreground, foreground && ::getsid(0) == ::getpid()};
}

// What the child needs, all made before the fork: a vfork child may not allocate.
struct spawn_plan {
  char** argv;
  std::vector<char*> script_argv;  // "/bin/sh", a slot for the file, then the arguments
  const char* path;
  const start_state& start;
  bool own_group;
  pid_t tool;
  int error_pipe;
};

// Runs `file`. One that the system cannot run, having no "#!" line, goes to /bin/sh, as
// POSIX has execvp do; not every C library does it.
int exec_file(const char* file, spawn_plan& plan) {
  ::execv(file, plan.argv);
  if (errno != ENOEXEC) return errno;
  plan.script_argv[1] = const_cast<char*>(file);
  ::execv(plan.script_argv[0], plan.script_argv.data());
  return ENOEXEC;
}

// execvp's search: a name without a '/' is tried in each folder of PATH (an empty entry
// is the working folder), going past folders that lack it or deny it.
int exec_command(spawn_plan& plan) {
  const char* name = plan.argv[0];
  if (std::strchr(name, '/') != nullptr) return exec_file(name, plan);
  if (*name == '\0') return ENOENT;
  const std::size_t name_size = std::strlen(name) + 1;
  int error = ENOENT;
  for (const char* folder = plan.path;;) {
    const char* end = std::strchr(folder, ':');
    if (end == nullptr) end = folder + std::strlen(folder);
    const auto folder_size = static_cast<std::size_t>(end - folder);
    char file[PATH_MAX];
    if (folder_size + 1 + name_size <= sizeof file) {
      std::memcpy(file, folder, folder_size);
      std::size_t at = folder_size;
      if (at > 0) file[at++] = '/';
      std::memcpy(file + at, name, name_size);
      const int failure = exec_file(file, plan);
      if (failure == EACCES) {
        error = EACCES;
      } else if (failure != ENOENT && failure != ENOTDIR) {
        return failure;
      }
    }
    if (*end == '\0') return error;
    folder = end + 1;
  }
}

// Runs in the child: the command starts with the signal mask and dispositions that the
// tool started with. A failure is told through `error_pipe`.
[[noreturn]] void become_command(spawn_plan& plan) {
  if (plan.own_group) {
    ::setpgid(0, 0);
#ifdef __linux__
    // A SIGKILL to the tool's group no longer reaches the command; the tool's death does.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.tool) ::_exit(tool_failed);
#endif
  }
  if (plan.start.ignores_children) set_disposition(SIGCHLD, SIG_IGN);
  ::sigprocmask(SIG_SETMASK, &plan.start.mask, nullptr);
  const int error = exec_command(plan);
  while (::write(plan.error_pipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(command_not_runnable);
}

// A coverage build forks every time, so that the tool's own profile is written.
#ifdef TARKEL_TIME_FORK
constexpr bool always_forks = true;
#else
constexpr bool always_forks = false;
#endif

// vfork and not posix_spawn: the child takes steps that posix_spawn has no attribute
// for (the parent-death signal, SIGCHLD ignored again, /bin/sh for a file without
// "#!"), and glibc's posix_spawn is a vfork-like clone all the same. A vfork child shares
// the tool's memory until its exec, so that neither process pays for copying pages; the
// child only sets up and execs, which is all that such a child may safely do. But the
// system then counts the tool's resident set as the command's, so a report that shows it
// pays for a fork.
pid_t start_command(spawn_plan& plan, bool measures_memory) {
  const pid_t child = measures_memory || always_forks ? ::fork() : ::vfork();
  if (child == 0) become_command(plan);
  return child;
}

bool open_error_pipe(int ends[2]) {
#ifdef TARKEL_TIME_HAS_PIPE2
  return ::pipe2(ends, O_CLOEXEC) == 0;
#else
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

// The pid, or the negated process group, that signals are passed on to. Set before any
// handler that reads it is installed.
volatile sig_atomic_t signal_target = 0;

// Set when one of the command's signals reaches the tool, which otherwise ignores it.
volatile sig_atomic_t tool_signalled = 0;

void note_signal(int) { tool_signalled = 1; }

// Passes the signal on, then only notes its kind: a signal sent to both the tool and its
// group, as timeout(1) sends it, reaches the command once. A command that has not yet
// taken its own group, or has left it, gets it alone.
void pass_on_once(int signal) {
  const int saved_errno = errno;
  tool_signalled = 1;
  if (::kill(signal_target, signal) != 0 && signal_target < 0) {
    ::kill(-signal_target, signal);
  }
  set_disposition(signal, note_signal, SA_RESTART);
  errno = saved_errno;
}

// Sharing the group, the tool leaves alone what reaches the command anyway: the
// terminal's SIGINT and SIGQUIT, and a hangup unless the tool leads the session.
bool passes_on(int signal, const placement& where) {
  if (!where.shares_group || signal == SIGTERM) return true;
  return signal == SIGHUP && where.leads_session;
}

// Like time(1), the tool outlives a Ctrl-C or Ctrl-\ to report. Signals the tool was
// started with ignored stay ignored, as the command inherited them.
void take_signals(const start_state& start, const placement& where) {
  for (std::size_t i = 0; i < std::size(command_signals); ++i) {
    if (start.dispositions[i].sa_handler == SIG_IGN) continue;
    const int signal = command_signals[i];
    set_disposition(signal, passes_on(signal, where) ? pass_on_once : note_signal,
                    SA_RESTART);
  }
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
}

// From now on the signals act on the tool as at its start, and a reader that went away
// costs the report, not the command's status.
void release_signals(const start_state& start) {
  for (std::size_t i = 0; i < std::size(command_signals); ++i) {
    ::sigaction(command_signals[i], &start.dispositions[i], nullptr);
  }
  set_disposition(SIGPIPE, SIG_IGN);
}

struct started_command {
  pid_t pid;
  chrono::steady_clock::time_point started;
  int error_pipe;  // read end
};

std::optional<started_command> spawn(char** command, bool measures_memory,
                                     const start_state& start) {
  int error_pipe[2];
  if (!open_error_pipe(error_pipe)) {
    complain(std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const placement where = placement_of_the_command();
  spawn_plan plan{command,
                  {const_cast<char*>("/bin/sh"), nullptr},
                  path != nullptr ? path : "/bin:/usr/bin",
                  start,
                  !where.shares_group,
                  ::getpid(),
                  error_pipe[1]};
  for (char** argument = command + 1; *argument != nullptr; ++argument) {
    plan.script_argv.push_back(*argument);
  }
  plan.script_argv.push_back(nullptr);

  const auto started = chrono::steady_clock::now();
  const pid_t child = start_command(plan, measures_memory);
  ::close(error_pipe[1]);
  if (child < 0) {
    complain(std::string("cannot start the command: ") + std::strerror(errno));
    return std::nullopt;
  }
  signal_target = where.shares_group ? child : -child;
  take_signals(start, where);
  return started_command{child, started, error_pipe[0]};
}

// The exec's errno, or 0 where the exec succeeded and closed the pipe. Read once the
// child has ended, so it never blocks.
int exec_error(int error_pipe) {
  int error = 0;
  ssize_t n;
  while ((n = ::read(error_pipe, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(error_pipe);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::optional<finished_command> wait_for(const started_command& command, char** argv,
                                         const start_state& start) {
  // WNOWAIT leaves the ended command unreaped until the signals are released, so that
  // its pid is still its own when a handler passes a signal on.
  siginfo_t ended_info{};
  while (::waitid(P_PID, command.pid, &ended_info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      complain(std::string("waitid: ") + std::strerror(errno));
      return std::nullopt;
    }
  }
  const auto ended = chrono::steady_clock::now();
  release_signals(start);
  int wait_status = 0;
  rusage usage{};
  while (::wait4(command.pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }

  finished_command finished{
      {(ended - command.started).count(), timer::nanoseconds_of(usage.ru_utime),
       timer::nanoseconds_of(usage.ru_stime)},
      usage,
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0,
      WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0};
  if (finished.signal != 0) finished.exit_status = 128 + finished.signal;
  if (const int error = exec_error(command.error_pipe); error != 0) {
    complain(std::string("cannot run '") + argv[0] + "': " + std::strerror(error));
    finished.exit_status = error == ENOENT ? command_not_found : command_not_runnable;
  }
  return finished;
}

}  // namespace

std::optional<finished_command> run_command(char** command, bool measures_memory) {
  tool_signalled = 0;
  const start_state start = take_start_state();
  const auto started = spawn(command, measures_memory, start);
  if (!started) return std::nullopt;
  return wait_for(*started, command, start);
}

bool tool_was_signalled() { return tool_signalled != 0; }

}  // namespace tarkel::tool
