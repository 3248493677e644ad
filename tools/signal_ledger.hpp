// Which of the signals that the tool takes while the command runs are passed on to it.
#ifndef TARKEL_TIMER_TOOLS_SIGNAL_LEDGER_HPP
#define TARKEL_TIMER_TOOLS_SIGNAL_LEDGER_HPP

#include <csignal>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarkel::tool {

// Times on one monotonic clock, in nanoseconds.
using stamp = std::int64_t;

// Tells a signal sent to the tool alone from the tool's share of one sent to its whole
// process group, which the command, a member of that group, takes itself. A process of
// the tool's own in the group, which nobody knows to signal, takes only group signals;
// the ledger matches the tool's signals against those.
//
// A signal that the tool took within `window` of a group signal of the same kind, before
// or after it, is that group signal's: timeout(1) sends one to the tool and one to its
// group at once, and a standard signal sent twice before it is taken counts once anyway.
// Every other signal the tool took is passed on, once for each time it came, as soon as
// `window` has passed without a group signal to match.
class signal_ledger {
 public:
  explicit signal_ledger(stamp window) : window_(window) {}

  // The tool took `signal` at `when`.
  void tool_took(int signal, stamp when);
  // The group was sent `signal`, taken at `when` by the tool's process in it.
  void group_took(int signal, stamp when);
  // The signals due to be passed on by `now`, in the order they came, each once.
  std::vector<int> due(stamp now);
  // When the earliest signal not yet decided falls due.
  std::optional<stamp> next_due() const;

 private:
  struct taken {
    int signal;
    stamp when;
  };
  stamp window_;
  std::vector<taken> undecided_;
  std::optional<stamp> last_group_signal_[NSIG] = {};
};

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_SIGNAL_LEDGER_HPP
