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

// The two processes of the tool's in its process group: the tool, and its watcher,
// which nobody knows to signal.
enum class receiver { tool, watcher };

// What became of a signal that one of them took.
struct decision {
  int signal;
  bool to_group;   // sent to the group, where the command, a member, takes it itself
  sigval value{};  // the value it was queued with, where the tool took it
};

// Tells a signal sent to the tool alone, or to the watcher alone, from one sent to the
// tool's whole process group, which both take.
//
// A signal that one of them took within `window` of the other's taking one of the same
// kind, before or after it, is part of one group signal: timeout(1) sends one to the
// tool and one to its group at once, and a standard signal sent twice before it is taken
// counts once anyway. Every other signal either took is sent to it alone, once for each
// time it came, which shows once `window` has passed without the other's taking one.
class signal_ledger {
 public:
  explicit signal_ledger(stamp window) : window_(window) {}

  // `who` took `signal` at `when`, queued with `value`. A group signal is decided at
  // once, as the second of its two takings is told.
  std::optional<decision> took(receiver who, int signal, stamp when, sigval value = {});
  // The signals sent to one of the two alone that are decided by `now`, in the order
  // they came, each once.
  std::vector<decision> due(stamp now);
  // When the earliest signal not yet decided falls due.
  std::optional<stamp> next_due() const;

 private:
  struct taken {
    receiver who;
    int signal;
    stamp when;
    sigval value;
  };
  bool near(stamp a, stamp b) const { return a - b <= window_ && b - a <= window_; }

  stamp window_;
  std::vector<taken> undecided_;
  std::optional<stamp> last_[2][NSIG] = {};
};

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_SIGNAL_LEDGER_HPP
