// Timers sampled in a signal handler that interrupts its thread inside the process's
// first sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ostream>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_timer;
using tarkel::timer::precise_cpu_timer;
using tarkel::timer::thread_cpu_timer;

struct handler_case {
  const char* name;
  friend void PrintTo(const handler_case& c, std::ostream* os) { *os << c.name; }
  void (*sample)();
  int runs;  // children, each with the signal at another point of its first sample
};

template <typename Timer>
void sample_once() {
  const Timer timer;
  static_cast<void>(timer.elapsed());
}

void (*handler_sample)() = nullptr;
volatile sig_atomic_t handled = 0;

void sample_in_handler(int) {
  handler_sample();
  handled = 1;
}

// In a child of its own, so that its sample is the process's first: a one-shot timer
// signal lands `delay` after arming, the sample starts straight after.
int first_sample_under_signal(void (*sample)(), long delay_nanoseconds) {
  handler_sample = sample;
  struct sigaction action {};
  action.sa_handler = sample_in_handler;
  sigevent event{};
  // To this thread, not to a sanitizer's background thread.
  event.sigev_notify = SIGEV_THREAD_ID;
  event._sigev_un._tid = ::gettid();
  event.sigev_signo = SIGALRM;
  timer_t alarm;
  if (::sigaction(SIGALRM, &action, nullptr) != 0 ||
      ::timer_create(CLOCK_MONOTONIC, &event, &alarm) != 0) {
    return 2;
  }
  itimerspec when{};
  when.it_value.tv_nsec = delay_nanoseconds;
  if (::timer_settime(alarm, 0, &when, nullptr) != 0) return 2;
  sample();
  // A system call in the wait, where a sanitizer that defers signals delivers them.
  while (handled == 0) ::usleep(10);
  return 0;
}

class SignalHandler : public testing::TestWithParam<handler_case> {};

// A fresh child takes some 30 µs to arm the timer and as long again for its first
// sample, page faults and symbol binding included: the delays sweep 30 to 130 µs.
TEST_P(SignalHandler, SamplesWhileItsThreadTakesTheFirstSample) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer holds signals back until calls of its choosing";
#endif
  const handler_case& c = GetParam();
  int failed = 0;
  int last_status = 0;
  for (int run = 0; run < c.runs; ++run) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Nothing may leave the child but its exit status: an exception would unwind into
      // the test framework's copy, with the interrupted sample's locks held.
      try {
        ::_exit(first_sample_under_signal(c.sample, 30'000 + 250 * (run % 400)));
      } catch (...) {
        ::_exit(3);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
      last_status = status;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << c.runs << "; last wait status " << last_status;
}

const handler_case handler_cases[] = {
    {"Cpu", sample_once<cpu_timer>, 400},
    {"Precise", sample_once<precise_cpu_timer>, 400},
    {"Thread", sample_once<thread_cpu_timer>, 400},
};

INSTANTIATE_TEST_SUITE_P(FirstSample, SignalHandler, testing::ValuesIn(handler_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
