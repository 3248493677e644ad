// A program timed whole from namespace scope, as users time one: a report formatted and
// two timers started before main, and the timers' reports at exit. Linked with the
// static libraries, its own initialisers run before the library's.
#include <iostream>
#include <string>

#include "tarkel/timer.hpp"

namespace {

const std::string before_main =
    tarkel::timer::format({2'000'000'000, 1'500'000'000, 500'000'000}, 3);
tarkel::timer::auto_cpu_timer whole_run_to_cout;
tarkel::timer::auto_cpu_timer whole_run_to_cerr(std::cerr);

}  // namespace

int main() { std::cout << "before main:" << before_main; }
