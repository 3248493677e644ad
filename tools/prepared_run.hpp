// A run of the command after --prepare's command, which is waited for and not measured.
#ifndef TARKEL_TIMER_TOOLS_PREPARED_RUN_HPP
#define TARKEL_TIMER_TOOLS_PREPARED_RUN_HPP

#include "run_series.hpp"
#include "signal_relay.hpp"

namespace tarkel::tool {

// Runs `prepare`, where it is not null, and waits for it; then, where it exited with 0,
// runs `command` as run_command() does. A preparation that failed, having exited with
// another status or been ended by a signal, is told on standard error, and the outcome
// has no command: the tool failed. A signal meant for the command that ends the series
// and that reached the preparation ends the series there, undelivered to the command.
run_outcome run_prepared(char** prepare, char** command, bool measures_memory,
                         signal_relay& relay);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_PREPARED_RUN_HPP
