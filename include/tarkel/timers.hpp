// The timers: cpu_timer, precise_cpu_timer, thread_cpu_timer and
// thread_cpu_total_timer.
#ifndef TARKEL_TIMER_TIMERS_HPP
#define TARKEL_TIMER_TIMERS_HPP

#include <cstdint>

#include "tarkel/cpu_times.hpp"
#include "tarkel/timer_config.hpp"

namespace tarkel::timer {

// Measures wall, user and system time over one or more running periods.
//
// A timer runs from its construction. `stop()` keeps the interval so far, `resume()`
// adds the coming period to it, and `start()` begins afresh. Each operation that needs
// the present time reads the clocks once; the others read nothing. A copyable value;
// one thread at a time may use an object.
//
// Processor time is the process's and its terminated, waited-for children's, from
// times(), in clock ticks (10 ms on Linux): a stretch shorter than a tick reads 0 or a
// whole tick. Choose it for stretches of a second or more, or where the ticks must
// match other tools that count them; otherwise precise_cpu_timer reads the same times
// to the microsecond. An unavailable reading's -1 enters the subtraction like any
// other value.
class cpu_timer {
 public:
  cpu_timer() { start(); }

  // Starts afresh from now, running or stopped; any kept interval is dropped.
  TARKEL_TIMER_API void start();

  // Ends the running period and keeps the interval. Does nothing on a stopped timer.
  TARKEL_TIMER_API void stop();

  // Runs again, adding the coming period to the kept interval. Does nothing on a
  // running timer.
  TARKEL_TIMER_API void resume();

  // The interval so far: the kept one on a stopped timer, without reading the clocks;
  // on a running timer, the time since the start, which stays where it was.
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 private:
  cpu_times recorded;  // running: the start point; stopped: the interval
  bool stopped;
};

// Measures as cpu_timer does, with processor time to the microsecond.
//
// The same operations with the same meaning, over the process's and its terminated,
// waited-for children's user and system time, from getrusage(RUSAGE_SELF) and
// getrusage(RUSAGE_CHILDREN). Choose it to time the whole process, short stretches
// included. Other threads that are running count up to their last scheduler tick, as
// in the kernel's own process clock. An interval with an end that could not be read has
// -1 in `user` and `system`, never a number worked out from a failed reading.
class precise_cpu_timer {
 public:
  precise_cpu_timer() { start(); }

  TARKEL_TIMER_API void start();
  TARKEL_TIMER_API void stop();
  TARKEL_TIMER_API void resume();
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 protected:
  struct unstarted {};
  // Takes no sample, for a derived timer that starts this one once its own members are
  // made; until then the timer is stopped with an empty interval.
  explicit precise_cpu_timer(unstarted) noexcept : recorded{}, stopped(true) {}

 private:
  cpu_times recorded;  // running: the start point; stopped: the interval
  bool stopped;
};

// Measures as cpu_timer does, over the processor time of one thread: the one that
// started it.
//
// The same operations with the same meaning, over that thread's user and system time,
// to the microsecond, from getrusage(RUSAGE_THREAD) read after the thread's CPU clock,
// which brings the usage up to date. Where the platform has no RUSAGE_THREAD, the CPU
// clock gives the total, in `user`, and `system` is 0. Choose it to time one thread's
// own work in a program whose other threads are busy too. A reading taken on any other
// thread has -1 in `user` and `system` and a real `wall`; so has an interval with an end
// read there or not read at all. Another thread is also one that the kernel gave the
// id of a thread that has ended, and the one thread of a child made by fork(), _Fork()
// or clone() without CLONE_VM. A vforked child, which shares its parent's memory and
// may only exec or _exit, is not told apart. Each copy of the library in the process (a
// plugin with the static library inside, a reloaded one) numbers threads on its own: a
// timer started through one copy reads -1 through another, on its own thread too. A
// copy of a timer belongs to the thread that started the original. A sample makes no
// system call beyond its three readings but on a thread's first, which asks for the
// thread id (and maps a page, the first in the process); on Linux before 4.14 and
// outside Linux, every sample asks for the thread or process id. Every operation is
// async-signal-safe, so a signal handler may time itself whatever its thread was doing,
// a first sample in the process included; none is a point of cancellation, and none
// changes errno.
class thread_cpu_timer {
 public:
  thread_cpu_timer() { start(); }

  // Starts afresh from now, for the calling thread.
  TARKEL_TIMER_API void start();
  TARKEL_TIMER_API void stop();
  TARKEL_TIMER_API void resume();
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 protected:
  struct unstarted {};
  // Takes no sample, for a derived timer that starts this one once its own members are
  // made; until then the timer is stopped with an empty interval of no thread.
  explicit thread_cpu_timer(unstarted) noexcept : recorded{}, owner(0), stopped(true) {}

 private:
  cpu_times recorded;   // running: the start point; stopped: the interval
  std::uint64_t owner;  // the identity of the thread that started the interval
  bool stopped;
};

// Measures as thread_cpu_timer does, with the thread's processor time as one total:
// `user` holds it and `system` is 0.
//
// It reads the thread's CPU clock alone, without getrusage(RUSAGE_THREAD), and so
// costs about half as much a sample. Choose it where the split between user and system
// time is of no interest: for intervals of a few scheduler ticks or less, whose split
// is the ticks' noise, and for timer_stats::measure<thread_cpu_total_timer>(), whose
// processor-time statistics (cpu_percentile() and the like) take the total. Where the
// thread's CPU clock cannot be read, `user` and `system` are -1. Otherwise as
// thread_cpu_timer: a reading taken on any other thread has -1 in both, and every
// operation is async-signal-safe.
class thread_cpu_total_timer {
 public:
  thread_cpu_total_timer() { start(); }

  TARKEL_TIMER_API void start();
  TARKEL_TIMER_API void stop();
  TARKEL_TIMER_API void resume();
  TARKEL_TIMER_API cpu_times elapsed() const;

  bool is_stopped() const noexcept { return stopped; }

 private:
  cpu_times recorded;   // running: the start point; stopped: the interval
  std::uint64_t owner;  // the identity of the thread that started the interval
  bool stopped;
};

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_TIMERS_HPP
