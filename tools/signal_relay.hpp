// The signals meant for the command: taken by the tool while the command runs, and
// passed on to it.
#ifndef TARKEL_TIMER_TOOLS_SIGNAL_RELAY_HPP
#define TARKEL_TIMER_TOOLS_SIGNAL_RELAY_HPP

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <vector>

#include "command_start.hpp"
#include "group_watcher.hpp"
#include "signal_ledger.hpp"

namespace tarkel::tool {

// What became of the signals of one run.
struct relayed_signals {
  // SIGHUP, SIGINT, SIGQUIT or SIGTERM that reached the tool: the series ends here.
  int ending_signal = 0;
  // A signal meant for the command, whose default would end the tool, that could not be
  // passed on: the command had ended.
  int undelivered = 0;
  stamp ended = 0;  // when the tool saw the command end
};

// The monotonic clock's time.
stamp now();

// From its making to its end, the tool holds the command's signals blocked and takes
// them only while a command runs, with no handler, so that every queued one is taken:
// those whose default would end the tool, and SIGCONT, unless the caller blocked or
// ignored them. A group watcher tells which were sent to the tool alone; one that dies
// is replaced. Where none can be had, any signal may have reached the command too, and
// none reaches it twice: the tool passes on only a signal that would have ended the
// command, where the command does not end by it.
class signal_relay {
 public:
  explicit signal_relay(char** tool_argv);
  signal_relay(const signal_relay&) = delete;
  signal_relay& operator=(const signal_relay&) = delete;

  // What the command starts with: the caller's state.
  const command_state& command_start() const { return start_; }

  // Takes what arrived while no command ran: a signal whose default would end the tool,
  // which then cannot be passed on, or 0.
  int taken_meanwhile();

  // Forks the watcher, once, before the first command starts: every signal sent to the
  // command's group then finds the watcher there to count it.
  void start_watching();

  // Passes on what is meant for `command` until it has ended, and decides what came
  // close to its end. The command is left unreaped, so that its pid is its own whenever
  // a signal is passed on. Nothing where the tool cannot tell whether it has ended.
  std::optional<relayed_signals> relay(pid_t command);

  // Ends the watcher, whose process the command needs; false where there was none.
  bool end_the_watcher();

  // Once the last run has ended: the watcher is killed, and end() waits for it.
  void stop_watching() { watcher_.kill_without_waiting(); }
  void end() { watcher_.end(); }

 private:
  struct queued;
  struct awaited;
  struct run;
  void take(int signal, const siginfo_t& info, run& current);
  void decide(const decision& decided, run& current);
  void confirm(run& current);
  void pass_on(int signal, sigval value, run& current);
  // Starts a watcher in place of one that died or was stopped, a bounded number of
  // times over the tool's life.
  void keep_watching();

  static constexpr int most_watchers = 16;

  command_state start_{};
  sigset_t watched_{};
  sigset_t waited_{};  // watched, and SIGCHLD
  char** tool_argv_;
  bool watcher_tried_ = false;
  int watchers_started_ = 0;
  group_watcher watcher_;
};

// Ends the tool by `signal`, as if it had not been caught, without a core file.
[[noreturn]] void end_by(int signal);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_SIGNAL_RELAY_HPP
