// Starting the command: the child's steps from the fork to the exec.
#ifndef TARKEL_TIMER_TOOLS_COMMAND_START_HPP
#define TARKEL_TIMER_TOOLS_COMMAND_START_HPP

#include <signal.h>
#include <sys/types.h>

namespace tarkel::tool {

// The state that the command starts with: the caller's mask, and SIGCHLD ignored again
// where the caller ignored it.
struct command_state {
  sigset_t mask;
  bool ignores_children;
};

// Starts `command`, an argv ending in a null pointer, found as execvp finds it, in the
// tool's process group and with `state`. `measures_memory` forks, so that the command's
// maximum resident set size is its own; otherwise the child shares the tool's memory
// until its exec. The child's pid, or -1 with errno set.
pid_t start_command(char** command, const command_state& state, bool measures_memory);

// Once the child has ended: the errno of an exec that failed, or 0. Also 0 where the
// tool could not be told, the child's status then telling it: 126, or 127 where the
// command was not found.
int exec_error();

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COMMAND_START_HPP
