// The report a scoped timer makes as it leaves scope.
#ifndef TARKEL_TIMER_SRC_SCOPED_REPORT_HPP
#define TARKEL_TIMER_SRC_SCOPED_REPORT_HPP

#include <pthread.h>

namespace tarkel::timer::detail {

// Lets a report finish on a thread that is being cancelled: its cancellation waits for
// the next cancellation point after the report. An unwind out of a destructor's
// catch-all would abort the process.
class cancellation_deferred {
 public:
  cancellation_deferred() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
  }
  ~cancellation_deferred() { ::pthread_setcancelstate(previous_, nullptr); }
  cancellation_deferred(const cancellation_deferred&) = delete;
  cancellation_deferred& operator=(const cancellation_deferred&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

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
