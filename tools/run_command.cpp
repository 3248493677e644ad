/*
 * Starts a command, lets the relay pass signals on until it ends, then reaps it and turns its wait
 * status and rusage into a run_outcome. The wall time runs from a stamp read just before the start
 * to the end that the relay reports, so the wait4() call adds nothing to it.
 */
#include "run_command.hpp"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "command_start.hpp"
#include "failure.hpp"
#include "tarkel/cpu_times.hpp"

namespace tarkel::tool {
namespace {

// rusage's times hold far less than the count's range; the sum wraps as the library's
// arithmetic does.
timer::nanosecond_count nanoseconds_of(const timeval& time) {
  // 1 s and 250,000 µs give 1,000,000,000 + 250,000,000 ns.
  return timer::detail::wrapping_sum(
      static_cast<timer::nanosecond_count>(time.tv_sec) * 1'000'000'000,
      static_cast<timer::nanosecond_count>(time.tv_usec) * 1'000);
}

finished_command finished_of(timer::nanosecond_count wall, int wait_status,
                             const rusage& usage) {
  finished_command finished{
      {wall, nanoseconds_of(usage.ru_utime), nanoseconds_of(usage.ru_stime)},
      usage,
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0,
      WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0};
  // The shell's convention, so SIGKILL (9) gives 137. It also lets run_series() tell any failure
  // by a non-zero exit status alone.
  if (finished.signal != 0) finished.exit_status = 128 + finished.signal;
  return finished;
}

}  // namespace

run_outcome run_command(char** command, bool measures_memory, signal_relay& relay) {
  run_outcome outcome;
  // A signal taken before the command starts has no process to go to, so nothing is run and the
  // series ends by it.
  if (const int signal = relay.taken_meanwhile()) {
    outcome.ending_signal = signal;
    outcome.undelivered = true;
    return outcome;
  }
  relay.start_watching();
  const stamp started = now();
  pid_t child = start_command(command, relay.command_start(), measures_memory);
  // Under a process limit the command comes before the watcher.
  if (child < 0 && errno == EAGAIN && relay.end_the_watcher()) {
    child = start_command(command, relay.command_start(), measures_memory);
  }
  if (child < 0) {
    complain(std::string("cannot start the command: ") + std::strerror(errno));
    return outcome;
  }
  const auto relayed = relay.relay(child);
  int wait_status = 0;
  rusage usage{};
  // The child is reaped even where the relay returned nothing, or it would stay a zombie.
  while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!relayed) return outcome;
  finished_command finished = finished_of(relayed->ended - started, wait_status, usage);
  // A failed exec still leaves a finished command, whose status says why; could_not_start is what
  // sets it apart from a command that itself exited with that status.
  if (const int error = exec_error(); error != 0) {
    complain(std::string("cannot run '") + command[0] + "': " + std::strerror(error));
    finished.exit_status = error == ENOENT ? command_not_found : command_not_runnable;
    outcome.could_not_start = true;
  }
  outcome.command = finished;
  outcome.ending_signal =
      relayed->undelivered != 0 ? relayed->undelivered : relayed->ending_signal;
  outcome.undelivered = relayed->undelivered != 0;
  return outcome;
}

}  // namespace tarkel::tool
