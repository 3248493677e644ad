// The scoped timers' constructors with a stream, their destructors and reports.
#include <pthread.h>

#include <ostream>
#include <string>

#include "stream_writer.hpp"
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

// A running timer stops and reports; a destructor has no one to tell of a failure, so
// the report is then lost.
template <typename ScopedTimer>
void report_at_end(ScopedTimer& timer) {
  if (timer.is_stopped()) return;
  timer.stop();
  const cancellation_deferred deferred;
  try {
    timer.report();
  } catch (...) {
  }
}

}  // namespace

// Each constructor starts the timer again last, so that the measurement leaves out the
// copy of the format.

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places)
    : report_places(places), report_stream(&stream), report_format(default_format) {
  start();
}

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places,
                               const std::string& format)
    : report_places(places), report_stream(&stream), report_format(format) {
  start();
}

auto_cpu_timer::~auto_cpu_timer() { report_at_end(*this); }

void auto_cpu_timer::report() {
  detail::write_report(*report_stream, elapsed(), report_places, report_format.c_str());
}

auto_precise_cpu_timer::auto_precise_cpu_timer(std::ostream& stream, short places)
    : report_places(places), report_stream(&stream), report_format(default_format) {
  start();
}

auto_precise_cpu_timer::auto_precise_cpu_timer(std::ostream& stream, short places,
                                               const std::string& format)
    : report_places(places), report_stream(&stream), report_format(format) {
  start();
}

auto_precise_cpu_timer::~auto_precise_cpu_timer() { report_at_end(*this); }

void auto_precise_cpu_timer::report() {
  detail::write_report(*report_stream, elapsed(), report_places, report_format.c_str());
}

auto_thread_cpu_timer::auto_thread_cpu_timer(std::ostream& stream, short places)
    : report_places(places), report_stream(&stream), report_format(default_format) {
  start();
}

auto_thread_cpu_timer::auto_thread_cpu_timer(std::ostream& stream, short places,
                                             const std::string& format)
    : report_places(places), report_stream(&stream), report_format(format) {
  start();
}

auto_thread_cpu_timer::~auto_thread_cpu_timer() { report_at_end(*this); }

void auto_thread_cpu_timer::report() {
  detail::write_report(*report_stream, elapsed(), report_places, report_format.c_str());
}

}  // namespace tarkel::timer
