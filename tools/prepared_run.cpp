/*
 * Puts an unmeasured command ahead of the measured one. Both go through run_command() with the
 * same relay, and the second starts only once the first has exited with 0.
 */
#include "prepared_run.hpp"

#include <string>

#include "failure.hpp"
#include "run_command.hpp"

namespace tarkel::tool {

run_outcome run_prepared(char** prepare, char** command, bool measures_memory,
                         signal_relay& relay) {
  if (prepare == nullptr) return run_command(command, measures_memory, relay);
  run_outcome prepared = run_command(prepare, false, relay);
  if (prepared.command && prepared.ending_signal == 0 &&
      prepared.command->exit_status == 0) {
    return run_command(command, measures_memory, relay);
  }
  if (prepared.command && prepared.ending_signal == 0) {
    const finished_command& failed = *prepared.command;
    complain(std::string("the --prepare command '") + prepare[0] + "' " +
             (failed.signal != 0
                  ? "was ended by signal " + std::to_string(failed.signal)
                  : "exited with status " + std::to_string(failed.exit_status)));
  }
  // run_series() reads an outcome with neither command nor ending signal as the tool's failure;
  // with a signal, marked undelivered, it records that signal as what ended the series.
  prepared.command.reset();
  prepared.could_not_start = false;
  prepared.undelivered = prepared.ending_signal != 0;
  return prepared;
}

}  // namespace tarkel::tool
