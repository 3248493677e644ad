// scoped_timer: hands its interval to a callable when it leaves scope.
#ifndef TARKEL_TIMER_SCOPED_TIMER_HPP
#define TARKEL_TIMER_SCOPED_TIMER_HPP

#include <type_traits>
#include <utility>

#include "tarkel/cpu_times.hpp"
#include "tarkel/detail/destructor_call.hpp"
#include "tarkel/timers.hpp"

namespace tarkel::timer {

// A timer that hands its interval to a callable when it leaves scope, for a logger of
// the caller's own rather than text on a stream.
//
//   tarkel::timer::scoped_timer timer{[&](const tarkel::timer::cpu_times& spent) {
//     log.info("parse took {}", spent.wall_time());  // with <fmt/chrono.h>
//   }};
//
// It measures with `Timer`: precise_cpu_timer, or thread_cpu_timer or cpu_timer, given
// as a value after the callable, `scoped_timer timer{log_time, thread_cpu_timer{}}`, or
// named after the callable's type, `scoped_timer<decltype(log_time), thread_cpu_timer>`.
// Unless stopped first, it stops when destroyed and calls `callable(elapsed())` once;
// the measurement ends before the call. It has the timer's operations, and costs two
// samples and the call. Not copyable: a copy would call a second time.
//
// An exception from the callable is discarded, as auto_cpu_timer discards its report's:
// a destructor that throws while a scope unwinds for another exception ends the
// program. A callable whose failures matter catches them itself. On a thread being
// cancelled, the call is finished first, and the cancellation acts at the thread's next
// cancellation point. A callable that ends its thread, with pthread_exit, ends it: the
// thread's unwind, which is no C++ exception, passes through the destructor. (Under
// libc++abi, in LLVM 14 and 16, a thread's unwind caught in any catch-all crashes.)
template <typename Callable, typename Timer = precise_cpu_timer>
class scoped_timer {
  static_assert(
      !std::is_same_v<Callable, cpu_timer> &&
          !std::is_same_v<Callable, precise_cpu_timer> &&
          !std::is_same_v<Callable, thread_cpu_timer>,
      "the callable's type comes first: scoped_timer<decltype(callable), Timer>, "
      "or scoped_timer timer{callable, Timer{}}");

 public:
  // The timer starts after the callable is stored, so that storing it is left out.
  // Unnamed, as in `scoped_timer{log_time};`, it would end at once: compilers warn.
  [[nodiscard]] explicit scoped_timer(Callable callable)
      : callable_(std::move(callable)) {}
  // Goes on with `timer` as it stands: `thread_cpu_timer{}` starts there, so the
  // interval takes in the storing of the callable.
  [[nodiscard]] scoped_timer(Callable callable, Timer timer)
      : callable_(std::move(callable)), timer_(std::move(timer)) {}

  scoped_timer(const scoped_timer&) = delete;
  scoped_timer& operator=(const scoped_timer&) = delete;

  ~scoped_timer() noexcept(false) {
    if (timer_.is_stopped()) return;
    timer_.stop();
    detail::call_from_destructor(callable_, timer_.elapsed());
  }

  // As Timer's: start() afresh, stop() keeps the interval, resume() adds to it.
  void start() { timer_.start(); }
  void stop() { timer_.stop(); }
  void resume() { timer_.resume(); }
  cpu_times elapsed() const { return timer_.elapsed(); }
  bool is_stopped() const noexcept { return timer_.is_stopped(); }

 private:
  Callable callable_;
  Timer timer_;  // after the callable, so that it starts last
};

template <typename Callable, typename Timer>
scoped_timer(Callable, Timer) -> scoped_timer<Callable, Timer>;

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_SCOPED_TIMER_HPP
