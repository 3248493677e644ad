// Compiles without a warning where the scoped timers are named, and draws one where
// either is a temporary, which would end at once: their constructors are [[nodiscard]].
#include "tarkel/scoped_timer.hpp"

void timed(long& calls) {
  const auto count_call = [&](const tarkel::timer::cpu_times&) { ++calls; };
#if defined(TARKEL_TEST_UNNAMED_WITH_CALLABLE)
  tarkel::timer::scoped_timer{count_call};
#elif defined(TARKEL_TEST_UNNAMED_WITH_TIMER)
  tarkel::timer::scoped_timer{count_call, tarkel::timer::thread_cpu_timer{}};
#else
  tarkel::timer::scoped_timer timer{count_call};
  tarkel::timer::scoped_timer thread_timer{count_call, tarkel::timer::thread_cpu_timer{}};
#endif
}
