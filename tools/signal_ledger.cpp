/*
 * Sorts signals by whether one or both of two processes took them. took() settles a group signal
 * as soon as a second taking matches a waiting one; the rest wait in undecided_ until due() hands
 * them out, at the time that next_due() gives.
 */
#include "signal_ledger.hpp"

#include <algorithm>

namespace tarkel::tool {

std::optional<decision> signal_ledger::took(receiver who, int signal, stamp when,
                                            sigval value) {
  const int side = who == receiver::tool ? 0 : 1;
  auto& last = last_[side][signal];
  // Takings may be told out of order, so only a later stamp replaces the last one.
  if (!last || *last < when) last = when;
  const auto matches = [&](const taken& t) {
    return t.who != who && t.signal == signal && near(t.when, when);
  };
  const auto first_match = std::find_if(undecided_.begin(), undecided_.end(), matches);
  if (first_match != undecided_.end()) {
    if (who != receiver::tool) value = first_match->value;
    // The other's takings of this send, and this one's earlier ones, are all of it.
    undecided_.erase(std::remove_if(undecided_.begin(), undecided_.end(),
                                    [&](const taken& t) {
                                      return t.signal == signal && near(t.when, when);
                                    }),
                     undecided_.end());
    return decision{signal, true, value};
  }
  // Catches a repeat after the pair was erased. With a window of 10, tool at 0 and watcher at 4
  // make one group signal; the tool's next at 7 is near 4 and adds nothing.
  const auto& other = last_[1 - side][signal];
  if (other && near(*other, when)) return std::nullopt;  // a group signal's, decided
  undecided_.push_back({who, signal, when, value});
  return std::nullopt;
}

std::vector<decision> signal_ledger::due(stamp now) {
  std::vector<decision> decided;
  const auto is_due = [&](const taken& t) { return now - t.when >= window_; };
  for (const taken& t : undecided_) {
    if (is_due(t)) decided.push_back({t.signal, false, t.value});
  }
  undecided_.erase(std::remove_if(undecided_.begin(), undecided_.end(), is_due),
                   undecided_.end());
  return decided;
}

std::optional<stamp> signal_ledger::next_due() const {
  std::optional<stamp> next;
  for (const taken& t : undecided_) {
    if (!next || t.when + window_ < *next) next = t.when + window_;
  }
  return next;
}

}  // namespace tarkel::tool
