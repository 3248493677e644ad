// The guard that lets a scoped timer finish its report or call on a cancelled thread.
// Not part of the API: the library and its headers use it.
#ifndef TARKEL_TIMER_DETAIL_CANCELLATION_DEFERRED_HPP
#define TARKEL_TIMER_DETAIL_CANCELLATION_DEFERRED_HPP

#include <pthread.h>

namespace tarkel::timer::detail {

// Lets a report finish on a thread that is being cancelled: its cancellation waits for
// the next cancellation point after the report. An unwind out of a destructor's
// catch-all would abort the process.
class cancellation_deferred {
 public:
  cancellation_deferred() noexcept {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
  }
  ~cancellation_deferred() { ::pthread_setcancelstate(previous_, nullptr); }
  cancellation_deferred(const cancellation_deferred&) = delete;
  cancellation_deferred& operator=(const cancellation_deferred&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_DETAIL_CANCELLATION_DEFERRED_HPP
