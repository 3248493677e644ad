// What a run hands to the report.
#ifndef TARKEL_TIMER_TOOLS_FINISHED_COMMAND_HPP
#define TARKEL_TIMER_TOOLS_FINISHED_COMMAND_HPP

#include <sys/resource.h>

#include "tarkel/timer.hpp"

namespace tarkel::tool {

// What a report tells of a finished command.
struct finished_command {
  timer::cpu_times times;
  rusage usage;
  int exit_status;  // the tool's: the command's own, 128+N, 126 or 127
  int signal;       // that ended it, or 0
};

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_FINISHED_COMMAND_HPP
