// The report a scoped timer makes as it leaves scope.
#ifndef TARKEL_TIMER_SRC_SCOPED_REPORT_HPP
#define TARKEL_TIMER_SRC_SCOPED_REPORT_HPP

#include "tarkel/cancellation_deferred.hpp"

namespace tarkel::timer::detail {

// A running timer stops and reports; a destructor has no one to tell of a failure, so
// the report is then lost.
template <typename ScopedTimer>
void report_at_end(ScopedTimer& timer) noexcept {
  if (timer.is_stopped()) return;
  timer.stop();
  const cancellation_deferred deferred;
  try {
    timer.report();
  } catch (...) {
  }
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_SCOPED_REPORT_HPP
