// Running the command: starting it, passing on the signals meant for it while it runs,
// and waiting for it.
#ifndef TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP
#define TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP

#include "run_series.hpp"
#include "signal_relay.hpp"

namespace tarkel::tool {

// Runs `command`, an argv ending in a null pointer, found as execvp finds it, in the
// tool's process group, and waits for it to end, `relay` passing on what is meant for it.
// The command starts with the signal mask and dispositions that the tool started with.
// Where the tool failed, or the command could not be run, the outcome says so, and
// standard error tells why. `measures_memory` makes the command's maximum resident set
// size its own, at the cost of a fork.
run_outcome run_command(char** command, bool measures_memory, signal_relay& relay);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP
