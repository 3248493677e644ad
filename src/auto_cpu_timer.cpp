// The auto_cpu_timer constructor with a stream, and the destructor.
#include <pthread.h>

#include <ostream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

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

}  // namespace

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places)
    : report_places(places), report_stream(&stream), report_format(default_format) {
  start();
}

auto_cpu_timer::~auto_cpu_timer() {
  if (is_stopped()) return;
  stop();
  const cancellation_deferred deferred;
  try {
    report();
  } catch (...) {
    // A destructor has no one to tell; the report is lost.
  }
}

}  // namespace tarkel::timer
