// The rest of the program of namespace_scope_timers.cpp: a timer reporting to std::cerr
// and main, which prints the report formatted before it. Built once as it is, and once
// with streams that are not synchronised with C's, whose text std::cout holds until its
// final flush.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

extern const std::string before_main;

namespace {
tarkel::timer::auto_cpu_timer whole_run_to_cerr(std::cerr);
}  // namespace

int main() {
#if UNSYNCHRONISED_STREAMS
  std::ios::sync_with_stdio(false);
#endif
  std::cout << "before main:" << before_main;
}
