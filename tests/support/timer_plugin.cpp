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
