#include "run_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "group_watcher.hpp"
#include "interval.hpp"
#include "signal_ledger.hpp"
#include "tarkel/chrono.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::tool {
namespace {

// The catchable signals whose default would end the tool, and SIGCONT; the tool takes
// them while the command runs and passes on those meant for it. Not the faults, which
// are the tool's own.
std::vector<int> command_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                              SIGUSR2,   SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGCONT};
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
  return signals;
}

// How long the tool waits for a group signal to match one it took: well above the time
// a woken process takes to run on a loaded machine, well below a person's second Ctrl-C.
constexpr stamp match_window = 200'000'000;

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
  sigset_t watched;       // the command's signals not blocked at the start
  bool ignores_children;  // SIGCHLD, which the tool itself needs at its default
};

// The caller's mask, SIGCHLD and SIGPIPE, which a run changes for the tool's own sake:
// read before the first run, so that every run of a series starts its command as the
// first.
struct callers_state {
  sigset_t mask;
  struct sigaction children;
  struct sigaction broken_pipe;
};

const callers_state& state_before_the_first_run() {
  static const callers_state first = [] {
    callers_state read{};
    ::sigprocmask(SIG_BLOCK, nullptr, &read.mask);
    ::sigaction(SIGCHLD, nullptr, &read.children);
    ::sigaction(SIGPIPE, nullptr, &read.broken_pipe);
    return read;
  }();
  return first;
}

// Records the start state, then blocks the command's signals, so that none arrives
// before the tool is ready for it, and sets SIGCHLD to its default.
start_state take_start_state() {
  const callers_state& callers = state_before_the_first_run();
  ::sigaction(SIGPIPE, &callers.broken_pipe, nullptr);
  start_state start{};
  sigset_t all;
  sigemptyset(&all);
  for (const int signal : command_signals()) sigaddset(&all, signal);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  start.mask = callers.mask;
  start.watched = all;
  for (const int signal : command_signals()) {
    if (sigismember(&start.mask, signal) == 1) sigdelset(&start.watched, signal);
  }
  start.ignores_children = callers.children.sa_handler == SIG_IGN;
  if (start.ignores_children) set_disposition(SIGCHLD, SIG_DFL);
  return start;
}

// The signals that the tool takes while the command runs: those watched that the tool
// was not started with ignored, which stay ignored, for the command as for the tool.
struct taken_signals {
  sigset_t set;
  std::vector<std::pair<int, struct sigaction>> dispositions;  // at the start
};

// The pipe's write end. Set before any handler that writes to it is installed.
int arrivals = -1;

void tell(const arrival& what) {
  while (::write(arrivals, &what, sizeof what) < 0 && errno == EINTR) {
  }
}

// Set when a signal that would end the tool at its start, SIGHUP, SIGINT, SIGQUIT or
// SIGTERM, reaches it while the command runs: a series of runs ends there.
volatile sig_atomic_t tool_signalled = 0;

// The handlers, while the command runs: each tells the waiting tool what arrived.
void note_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (signal == SIGHUP || signal == SIGINT || signal == SIGQUIT || signal == SIGTERM) {
    tool_signalled = 1;
  }
  tell({signal, false, info->si_pid, now()});
  errno = saved_errno;
}

void note_child(int) {
  const int saved_errno = errno;
  tell({0, false, 0, 0});
  errno = saved_errno;
}

bool open_pipe(int ends[2], int flags) {
#ifdef TARKEL_TIME_HAS_PIPE2
  return ::pipe2(ends, O_CLOEXEC | flags) == 0;
#else
  if (::pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    if (flags != 0) ::fcntl(ends[i], F_SETFL, flags);
  }
  return true;
#endif
}

// What the child needs, all made before the fork: a vfork child may not allocate.
struct spawn_plan {
  char** argv;
  std::vector<char*> script_argv;  // "/bin/sh", a slot for the file, then the arguments
  const char* path;
  const start_state& start;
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
#ifdef __linux__
  // A SIGKILL to the tool alone ends the command too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.tool) ::_exit(tool_failed);
#endif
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

// The signals get back their dispositions at the start, held until the next run takes
// them or release_held_signals() lets them act on the tool. A reader that went away
// costs the report, not the command's status.
void release_signals(const taken_signals& taken) {
  ::sigprocmask(SIG_BLOCK, &taken.set, nullptr);
  for (const auto& [signal, disposition] : taken.dispositions) {
    ::sigaction(signal, &disposition, nullptr);
  }
  set_disposition(SIGCHLD, SIG_DFL);
  set_disposition(SIGPIPE, SIG_IGN);
}

struct started_command {
  pid_t pid;
  chrono::steady_clock::time_point started;
  stamp spawned;   // a group signal that the watcher took earlier missed the command
  int error_pipe;  // read end
};

// The command stays in the tool's process group, as a direct child of the tool's caller
// would be: the group's stops and continues, the terminal's signals and the shell's job
// control reach it as they reach the tool.
std::optional<started_command> spawn(char** command, bool measures_memory,
                                     const start_state& start) {
  int error_pipe[2];
  if (!open_pipe(error_pipe, 0)) {
    complain(std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  spawn_plan plan{command,
                  {const_cast<char*>("/bin/sh"), nullptr},
                  path != nullptr ? path : "/bin:/usr/bin",
                  start,
                  ::getpid(),
                  error_pipe[1]};
  for (char** argument = command + 1; *argument != nullptr; ++argument) {
    plan.script_argv.push_back(*argument);
  }
  plan.script_argv.push_back(nullptr);

  const auto started = chrono::steady_clock::now();
  const stamp spawned = now();
  const pid_t child = start_command(plan, measures_memory);
  ::close(error_pipe[1]);
  if (child < 0) {
    complain(std::string("cannot start the command: ") + std::strerror(errno));
    ::close(error_pipe[0]);
    return std::nullopt;
  }
  return started_command{child, started, spawned, error_pipe[0]};
}

// Takes the command's signals, each told through `arrivals`, and a child's change of
// state. The mask is the start's again.
taken_signals take_signals(const start_state& start) {
  taken_signals taken{};
  sigemptyset(&taken.set);
  struct sigaction noting {};
  noting.sa_sigaction = note_signal;
  noting.sa_flags = SA_SIGINFO | SA_RESTART;
  for (const int signal : command_signals()) {
    if (sigismember(&start.watched, signal) != 1) continue;
    struct sigaction disposition {};
    ::sigaction(signal, &noting, &disposition);
    if (disposition.sa_handler == SIG_IGN) {
      ::sigaction(signal, &disposition, nullptr);
      continue;
    }
    sigaddset(&taken.set, signal);
    taken.dispositions.emplace_back(signal, disposition);
  }
  set_disposition(SIGCHLD, note_child, SA_NOCLDSTOP | SA_RESTART);
  ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
  return taken;
}

// Whether the command has ended; nothing where the tool cannot tell.
std::optional<bool> has_ended(pid_t command) {
  siginfo_t info{};
  if (::waitid(P_PID, command, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    return info.si_pid != 0;
  }
  if (errno == EINTR) return false;
  complain(std::string("waitid: ") + std::strerror(errno));
  return std::nullopt;
}

void pass_on(pid_t command, int signal) { ::kill(command, signal); }

// Reads what has arrived. A group signal that reaches the command is its own; one that
// does not, sent before the command started or after it left the group, is passed on
// now. The command's signals to the tool are the tool's.
void read_arrivals(int from, const started_command& command, const sigset_t& taken,
                   signal_ledger& ledger) {
  arrival what{};
  while (::read(from, &what, sizeof what) == static_cast<ssize_t>(sizeof what)) {
    if (what.signal == 0 || sigismember(&taken, what.signal) != 1) continue;
    if (what.to_group) {
      ledger.group_took(what.signal, what.when);
      if (what.when < command.spawned || ::getpgid(command.pid) != ::getpgrp()) {
        pass_on(command.pid, what.signal);
      }
    } else if (what.sender != command.pid) {
      ledger.tool_took(what.signal, what.when);
    }
  }
}

// Waits until the command has ended, passing on what was meant for it meanwhile. The
// command is left unreaped, so that its pid is its own whenever a signal is passed on.
bool relay_until_the_end(const started_command& command, int from,
                         const sigset_t& taken) {
  signal_ledger ledger(match_window);
  for (;;) {
    const auto ended = has_ended(command.pid);
    if (!ended) return false;
    if (*ended) return true;
    int timeout = -1;
    if (const auto due = ledger.next_due()) {
      timeout = static_cast<int>(std::max<stamp>(0, *due - now()) / 1'000'000 + 1);
    }
    pollfd ready{from, POLLIN, 0};
    ::poll(&ready, 1, timeout);
    read_arrivals(from, command, taken, ledger);
    for (const int signal : ledger.due(now())) pass_on(command.pid, signal);
  }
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
                                         const taken_signals& taken, int from) {
  if (!relay_until_the_end(command, from, taken.set)) return std::nullopt;
  const auto ended = chrono::steady_clock::now();
  release_signals(taken);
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
  int arrival_pipe[2];
  if (!open_pipe(arrival_pipe, O_NONBLOCK)) {
    complain(std::string("pipe: ") + std::strerror(errno));
    return std::nullopt;
  }
  arrivals = arrival_pipe[1];
  // Started before the command, so that it takes every group signal the command could.
  const pid_t watcher = start_group_watcher(start.watched, arrivals);
  if (watcher < 0) {
    complain(std::string("cannot start the group's watcher: ") + std::strerror(errno));
    return std::nullopt;
  }
  const auto started = spawn(command, measures_memory, start);
  std::optional<finished_command> finished;
  if (started) {
    finished = wait_for(*started, command, take_signals(start), arrival_pipe[0]);
  }
  // Not waited for: it dies at once, and its end is no part of the run.
  ::kill(watcher, SIGKILL);
  for (const int end : arrival_pipe) ::close(end);
  return finished;
}

bool tool_was_signalled() { return tool_signalled != 0; }

void release_held_signals() {
  ::sigprocmask(SIG_SETMASK, &state_before_the_first_run().mask, nullptr);
}

}  // namespace tarkel::tool
