// Wall-clock and processor-time measurement, and one-line reports of it: the whole
// library. Each part has a header of its own, which may be included alone:
//
//   <tarkel/cpu_times.hpp>     cpu_times, a reading or an interval, and its arithmetic
//   <tarkel/timers.hpp>        cpu_timer, precise_cpu_timer and thread_cpu_timer
//   <tarkel/format.hpp>        the report language: format() and `stream << times`
//   <tarkel/auto_timers.hpp>   the timers that report their own lifetime to a stream
//   <tarkel/scoped_timer.hpp>  a timer that hands its interval to a callable
//   <tarkel/timer_stats.hpp>   statistics of many intervals of one region
//   <tarkel/regions.hpp>       a tree of nested regions, merged across threads
//   <tarkel/timer_config.hpp>  the version macros
//
//   tarkel::timer::precise_cpu_timer timer;
//   work();
//   timer.stop();
//   std::chrono::nanoseconds spent = timer.elapsed().cpu_time();
#ifndef TARKEL_TIMER_HPP
#define TARKEL_TIMER_HPP

#include "tarkel/auto_timers.hpp"
#include "tarkel/cpu_times.hpp"
#include "tarkel/format.hpp"
#include "tarkel/regions.hpp"
#include "tarkel/scoped_timer.hpp"
#include "tarkel/timer_config.hpp"
#include "tarkel/timer_stats.hpp"
#include "tarkel/timers.hpp"

#endif  // TARKEL_TIMER_HPP
