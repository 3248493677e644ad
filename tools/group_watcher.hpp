// The tool's process in its own process group, which tells group signals from those sent
// to the tool alone.
#ifndef TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP
#define TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP

#include <signal.h>
#include <sys/types.h>

#include "signal_ledger.hpp"

namespace tarkel::tool {

// What the tool's handlers and the watcher tell the waiting tool through a pipe, one
// write each, so that none is torn.
struct arrival {
  int signal;     // 0 where a child changed state
  bool to_group;  // taken by the watcher
  pid_t sender;   // the tool's: who sent it, or 0 for the system
  stamp when;
};

// The monotonic clock's time. Async-signal-safe.
stamp now();

// Starts a child of the tool in the tool's process group that takes each of `signals`
// sent to the group, which nobody sends to it alone, and writes an arrival for each to
// `arrivals`. The caller has `signals` blocked. The watcher stops and continues with the
// group, and ends when the tool kills it or dies. Its pid, or -1 with errno set.
pid_t start_group_watcher(const sigset_t& signals, int arrivals);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP
