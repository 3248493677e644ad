/*
 * Keeps a signal the tool took undecided until a group signal of its kind claims it or the window
 * runs out. Either may be told first: tool_took() checks the last group signal, and group_took()
 * searches the undecided ones.
 */
#include "signal_ledger.hpp"

#include <algorithm>

namespace tarkel::tool {

void signal_ledger::tool_took(int signal, stamp when) {
  const auto& group = last_group_signal_[signal];
  if (group && when - *group <= window_) return;
  undecided_.push_back({signal, when});
}

void signal_ledger::group_took(int signal, stamp when) {
  auto& group = last_group_signal_[signal];
  // A group signal told late must not move the latest stamp back.
  if (!group || *group < when) group = when;
  const auto matches = [&](const taken& t) {
    return t.signal == signal && t.when - when <= window_ && when - t.when <= window_;
  };
  undecided_.erase(std::remove_if(undecided_.begin(), undecided_.end(), matches),
                   undecided_.end());
}

std::vector<int> signal_ledger::due(stamp now) {
  std::vector<int> signals;
  // With a window of 100, one taken at 50 is due from 150.
  const auto is_due = [&](const taken& t) { return now - t.when >= window_; };
  for (const taken& t : undecided_) {
    if (is_due(t)) signals.push_back(t.signal);
  }
  undecided_.erase(std::remove_if(undecided_.begin(), undecided_.end(), is_due),
                   undecided_.end());
  return signals;
}

std::optional<stamp> signal_ledger::next_due() const {
  std::optional<stamp> next;
  for (const taken& t : undecided_) {
    if (!next || t.when + window_ < *next) next = t.when + window_;
  }
  return next;
}

}  // namespace tarkel::tool
