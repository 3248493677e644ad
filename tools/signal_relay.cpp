#include "signal_relay.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failure.hpp"

namespace tarkel::tool {
namespace {

// The catchable signals whose default would end the tool, and SIGCONT. Not the faults,
// which are the tool's own.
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

bool ends_a_series(int signal) {
  return signal == SIGHUP || signal == SIGINT || signal == SIGQUIT || signal == SIGTERM;
}

// How long the tool waits for a group signal to match one it took: well above the time
// a woken process takes to run on a loaded machine, well below a person's second Ctrl-C.
constexpr stamp match_window = 200'000'000;

// How soon the tool tries again to pass on a real-time signal to a full queue.
constexpr stamp retry_delay = 1'000'000;

// Whether a process sent it, rather than the system: the terminal's signals, a
// child's SIGCHLD, a pipe's SIGPIPE.
bool sent_by_a_process(const siginfo_t& info) {
  return info.si_code == SI_USER || info.si_code == SI_QUEUE
#ifdef SI_TKILL
         || info.si_code == SI_TKILL
#endif
      ;
}

// The next signal of `set` within `timeout` nanoseconds, or for ever without one; 0 at
// the timeout, and -1 where interrupted.
int next_signal(const sigset_t& set, siginfo_t& info, std::optional<stamp> timeout) {
  if (!timeout) return ::sigwaitinfo(&set, &info);
  const stamp wait = std::max<stamp>(0, *timeout);
  const timespec span{static_cast<time_t>(wait / 1'000'000'000),
                      static_cast<long>(wait % 1'000'000'000)};
  const int signal = ::sigtimedwait(&set, &info, &span);
  return signal < 0 && errno == EAGAIN ? 0 : signal;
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

// The signal's bit in one of the masks that /proc/PID/status shows ("SigBlk:\t...").
bool in_mask(const std::string& status, const char* mask, int signal) {
  const std::size_t at = status.find(mask);
  if (at == std::string::npos) return false;
  const unsigned long long bits =
      std::strtoull(status.c_str() + at + std::strlen(mask), nullptr, 16);
  return signal <= 64 && ((bits >> (signal - 1)) & 1) != 0;
}

std::string contents_of(const std::string& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[4096];
  for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string proc_file(pid_t command, const char* name) {
  return contents_of("/proc/" + std::to_string(command) + "/" + name);
}

// Whether the command's main thread waits in sigwait(), sigwaitinfo() or sigtimedwait(),
// which unblock what they wait for only while they wait; true where the system does not
// tell.
bool may_wait_for_signals(pid_t command) {
  const std::string call = proc_file(command, "syscall");
  if (call.empty()) return true;
  const long number = std::strtol(call.c_str(), nullptr, 10);
#ifdef SYS_rt_sigtimedwait_time64
  if (number == SYS_rt_sigtimedwait_time64) return true;
#endif
#ifdef SYS_rt_sigtimedwait
  if (number == SYS_rt_sigtimedwait) return true;
#endif
  return false;
}

// Whether `signal` would end the command, had it reached it: the command's main thread
// neither blocks nor ignores nor catches it, nor waits for signals. Such a signal cannot
// reach the command unseen.
bool would_end(pid_t command, int signal) {
  if (signal == SIGCONT || may_wait_for_signals(command)) return false;
  const std::string status = proc_file(command, "status");
  return status.find("SigCgt:") != std::string::npos &&
         !in_mask(status, "SigBlk:", signal) && !in_mask(status, "SigIgn:", signal) &&
         !in_mask(status, "SigCgt:", signal);
}

// Whether the command is ending by a signal that reached it: the system has made it a
// SIGKILL of every thread, or the command is already on its way out (PF_EXITING).
bool is_ending(pid_t command) {
  if (in_mask(proc_file(command, "status"), "SigPnd:", SIGKILL)) return true;
  const std::string stat = proc_file(command, "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, parent, group, session, terminal, its group, then the flags.
  const char* field = stat.c_str() + close + 1;
  for (int skipped = 0; skipped < 6; ++skipped) {
    while (*field == ' ') ++field;
    while (*field != ' ' && *field != '\0') ++field;
  }
  constexpr unsigned long exiting = 0x4;
  return (std::strtoul(field, nullptr, 10) & exiting) != 0;
}

}  // namespace

stamp now() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return stamp{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// A signal, and the value it was queued with.
struct signal_relay::queued {
  int signal;
  sigval value;
};

// A group signal that would have ended the command, had it reached it, and when the
// command must show that it did.
struct signal_relay::awaited {
  queued sent;
  stamp deadline;
};

struct signal_relay::run {
  pid_t command;
  bool ended = false;
  signal_ledger ledger{match_window};
  std::vector<queued> to_queue_again;  // real-time signals that a full queue refused
  std::vector<awaited> unconfirmed;
  relayed_signals relayed;
};

signal_relay::signal_relay(char** tool_argv) : tool_argv_(tool_argv) {
  ::sigprocmask(SIG_BLOCK, nullptr, &start_.mask);
  struct sigaction children {};
  ::sigaction(SIGCHLD, nullptr, &children);
  // The tool needs SIGCHLD at its default; the command gets the caller's ignore back.
  start_.ignores_children = children.sa_handler == SIG_IGN;
  if (start_.ignores_children) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &by_default, nullptr);
  }
  sigemptyset(&watched_);
  for (const int signal : command_signals()) {
    struct sigaction disposition {};
    if (sigismember(&start_.mask, signal) == 1 ||
        ::sigaction(signal, nullptr, &disposition) != 0 ||
        disposition.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&watched_, signal);
  }
  waited_ = watched_;
  sigaddset(&waited_, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &waited_, nullptr);
}

void signal_relay::start_watching() {
  if (watcher_tried_) return;
  watcher_tried_ = true;
  ++watchers_started_;
  watcher_.start(watched_, tool_argv_);
}

int signal_relay::taken_meanwhile() {
  int undelivered = 0;
  const auto note = [&](int signal) {
    if (undelivered == 0 && signal != SIGCONT) undelivered = signal;
  };
  if (watcher_.running()) {
    for (const auto& [signal, count] : watcher_.newly_taken()) note(signal);
  }
  siginfo_t info{};
  for (int signal; (signal = next_signal(waited_, info, 0)) != 0;) {
    if (signal > 0 && signal != SIGCHLD && info.si_pid != ::getpid()) note(signal);
  }
  keep_watching();
  return undelivered;
}

void signal_relay::pass_on(int signal, sigval value, run& current) {
  if (current.ended) {
    if (signal != SIGCONT && current.relayed.undelivered == 0) {
      current.relayed.undelivered = signal;
    }
    return;
  }
#ifdef SIGRTMIN
  // A real-time signal is queued, or refused where the command's queue is full: kill()
  // would merge it into one pending.
  if (signal >= SIGRTMIN) {
    if (::sigqueue(current.command, signal, value) != 0 && errno == EAGAIN) {
      current.to_queue_again.push_back({signal, value});
    }
    return;
  }
#endif
  ::kill(current.command, signal);
}

// A group signal reached the command where the command was in the group, else is passed
// on; one sent to the tool or the watcher alone is passed on. A group signal that would
// have ended the command is passed on where the command does not end by it: it was sent
// to the tool and the watcher, each alone, as `pkill tarkel` sends it.
void signal_relay::decide(const decision& decided, run& current) {
  if (!decided.to_group ||
      (!current.ended && ::getpgid(current.command) != ::getpgrp())) {
    pass_on(decided.signal, decided.value, current);
    return;
  }
  if (!current.ended && would_end(current.command, decided.signal)) {
    current.unconfirmed.push_back(
        {{decided.signal, decided.value}, now() + match_window});
  }
}

// Passes on each awaited signal that the command has not shown to have taken by its
// deadline.
void signal_relay::confirm(run& current) {
  if (current.unconfirmed.empty()) return;
  if (current.ended || is_ending(current.command)) {
    current.unconfirmed.clear();
    return;
  }
  const stamp at = now();
  std::vector<awaited> waiting;
  for (const awaited& signal : current.unconfirmed) {
    if (signal.deadline > at) {
      waiting.push_back(signal);
    } else if (would_end(current.command, signal.sent.signal)) {
      pass_on(signal.sent.signal, signal.sent.value, current);
    }
  }
  current.unconfirmed.swap(waiting);
}

void signal_relay::take(int signal, const siginfo_t& info, run& current) {
  if (ends_a_series(signal)) current.relayed.ending_signal = signal;
  if (sent_by_a_process(info) && info.si_pid == current.command) return;  // the tool's
  if (current.ended) {
    pass_on(signal, info.si_value, current);  // too late
    return;
  }
  // Without a watcher, any signal may have been sent to the group: it is passed on only
  // where the command shows that it did not take it.
  if (!watcher_.running()) {
    decide({signal, true, info.si_value}, current);
    return;
  }
  if (const auto decided =
          current.ledger.took(receiver::tool, signal, now(), info.si_value)) {
    decide(*decided, current);
  }
}

std::optional<relayed_signals> signal_relay::relay(pid_t command) {
  run current{command, false, signal_ledger(match_window), {}, {}, {}};
  for (;;) {
    std::optional<stamp> timeout;
    if (const auto due = current.ledger.next_due()) timeout = *due - now();
    for (const awaited& signal : current.unconfirmed) {
      timeout =
          std::min(timeout.value_or(signal.deadline - now()), signal.deadline - now());
    }
    if (!current.to_queue_again.empty())
      timeout = std::min(timeout.value_or(retry_delay), retry_delay);
    if (current.ended && !timeout) return current.relayed;
    siginfo_t info{};
    const int signal = next_signal(waited_, info, timeout);
    if (signal > 0 && signal != SIGCHLD) take(signal, info, current);
    if (watcher_.running()) {
      const stamp taken = now();
      for (const auto& [watched, count] : watcher_.newly_taken()) {
        for (std::uint32_t n = 0; n < count; ++n) {
          if (const auto decided =
                  current.ledger.took(receiver::watcher, watched, taken)) {
            decide(*decided, current);
          }
        }
      }
      if (signal == SIGCHLD) keep_watching();
    }
    for (const decision& decided : current.ledger.due(now())) decide(decided, current);
    std::vector<queued> to_queue_again;
    to_queue_again.swap(current.to_queue_again);
    for (const queued& again : to_queue_again)
      pass_on(again.signal, again.value, current);
    if (signal == SIGCHLD && !current.ended) {
      const auto ended = has_ended(command);
      if (!ended) return std::nullopt;
      current.ended = *ended;
      if (current.ended) current.relayed.ended = now();
    }
    confirm(current);
  }
}

void signal_relay::keep_watching() {
  if (!watcher_.running() || watcher_.still_watches()) return;
  if (watchers_started_ < most_watchers) {
    ++watchers_started_;
    watcher_.start(watched_, tool_argv_);
  }
}

bool signal_relay::end_the_watcher() {
  if (!watcher_.running()) return false;
  watcher_.end();
  return true;
}

void end_by(int signal) {
  // A core file would be the tool's, not the command's.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  ::sigaction(signal, &by_default, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);
}

}  // namespace tarkel::tool
