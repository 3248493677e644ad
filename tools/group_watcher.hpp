// The tool's process in its own process group, which tells group signals from those sent
// to the tool alone.
#ifndef TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP
#define TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarkel::tool {

// A child of the tool in the tool's process group, forked once for all the runs, that
// takes each of the watched signals sent to the group. It counts them in memory that it
// shares with the tool, a count per signal, so that none is lost however many come, and
// wakes the tool with a SIGCHLD. It shows in ps as tarkel-watcher, so that a signal sent
// to the tool by its name reaches the tool alone; it ignores the terminal's stop
// signals, and ends when the tool ends it or dies.
class group_watcher {
 public:
  group_watcher() = default;
  ~group_watcher();
  group_watcher(const group_watcher&) = delete;
  group_watcher& operator=(const group_watcher&) = delete;

  // Starts the watcher on `signals`, which the caller has blocked, renamed in
  // `tool_argv`, the tool's own arguments, which are its copy after the fork. One that
  // cannot be had, for want of a process or of memory, is not running(). Once one has
  // ended, starts another, which counts on from its counts.
  void start(const sigset_t& signals, char** tool_argv);

  bool running() const { return pid_ > 0; }

  // For each signal, how many the watcher took since the last call.
  std::vector<std::pair<int, std::uint32_t>> newly_taken();

  // Whether the watcher still runs; one that died or was stopped is ended and waited
  // for, and is not running() from then on.
  bool still_watches();

  // Kills the watcher, to be waited for by end(), so that its exit overlaps the tool's
  // report. It is not running() from then on.
  void kill_without_waiting();

  // Ends the watcher and waits for it.
  void end();

 private:
  struct counts {
    std::atomic<std::uint32_t> taken[NSIG];
  };
  counts* counts_ = nullptr;
  std::uint32_t seen_[NSIG] = {};
  pid_t pid_ = -1;
  pid_t killed_ = -1;  // not yet waited for
};

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_GROUP_WATCHER_HPP
