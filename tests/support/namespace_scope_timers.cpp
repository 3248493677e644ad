// A program timed whole from namespace scope, as users time one: a report formatted and
// a timer started before main, in a file that starts no standard stream of its own, and
// the timer's report at exit. Linked with the static libraries, this file's
// initialisers run first, the library's last.
#include <string>

#include "tarkel/timer.hpp"

extern const std::string before_main;
const std::string before_main =
    tarkel::timer::format({2'000'000'000, 1'500'000'000, 500'000'000}, 3);

namespace {
tarkel::timer::auto_cpu_timer whole_run_to_cout;
}  // namespace
