// The coverage profile of a process that ends by exec, _exit or SIGKILL, none of which
// write it: the command's child before its exec, and the watcher.
#ifndef TARKEL_TIMER_TOOLS_COVERAGE_PROFILE_HPP
#define TARKEL_TIMER_TOOLS_COVERAGE_PROFILE_HPP

#ifdef TARKEL_TIME_COVERAGE
extern "C" void __gcov_dump(void);
extern "C" void __gcov_reset(void);
#endif

namespace tarkel::tool {

// In a coverage build, adds the counts so far to the profile and starts them afresh, so
// that a later call adds only what came after; nothing in any other build.
inline void write_coverage_profile() {
#ifdef TARKEL_TIME_COVERAGE
  __gcov_dump();
  __gcov_reset();
#endif
}

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COVERAGE_PROFILE_HPP
