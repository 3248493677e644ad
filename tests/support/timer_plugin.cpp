// A plugin that carries its own copy of the library: it is linked with the static archive
// and keeps the archive's symbols to itself, so its calls never reach the program's copy.
#include "tarkel/timer.hpp"

using tarkel::timer::cpu_times;
using tarkel::timer::thread_cpu_timer;

extern "C" __attribute__((visibility("default"))) void timer_plugin_start(
    thread_cpu_timer* timer) {
  timer->start();
}

extern "C" __attribute__((visibility("default"))) void timer_plugin_elapsed(
    const thread_cpu_timer* timer, cpu_times* read) {
  *read = timer->elapsed();
}

// The plugin's own statistics, made, added to and destroyed by its copy.
extern "C" __attribute__((visibility("default"))) tarkel::timer::timer_stats*
timer_plugin_make_stats() {
  return new tarkel::timer::timer_stats("plugin");
}

extern "C" __attribute__((visibility("default"))) void timer_plugin_destroy_stats(
    tarkel::timer::timer_stats* stats) {
  delete stats;
}

extern "C" __attribute__((visibility("default"))) void timer_plugin_add(
    tarkel::timer::timer_stats* stats, const cpu_times* interval) {
  stats->add(*interval);
}
