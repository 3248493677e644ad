// Running the command: spawning it, handling the signals meant for it while it runs,
// and waiting for it.
#ifndef TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP
#define TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP

#include <optional>

#include "finished_command.hpp"

namespace tarkel::tool {

// Runs `command`, an argv ending in a null pointer, found as execvp finds it, in the
// tool's process group, and waits for it to end. The command starts with the signal mask
// and dispositions the tool started with. While it runs, the tool outlives every signal
// that would end it and passes on each one sent to the tool alone, once a window has
// shown that it was not the tool's share of a group signal. Afterwards the tool ignores
// SIGPIPE and holds the command's signals. Nothing where the tool itself failed, which is
// then told on standard error; a command that could not be run is told there too, and
// finishes with status 126 or 127. `measures_memory` makes the command's maximum resident
// set size its own, at the cost of a fork.
std::optional<finished_command> run_command(char** command, bool measures_memory);

// Whether SIGHUP, SIGINT, SIGQUIT or SIGTERM reached the tool while the last
// run_command() ran the command: a series of runs ends there.
bool tool_was_signalled();

// Between two runs of a series the command's signals are held, so that one sent then
// reaches the next run as if sent during it, and ends the series. Once the last run has
// ended, this lets them act on the tool as at its start.
void release_held_signals();

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_RUN_COMMAND_HPP
