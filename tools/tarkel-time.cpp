// tarkel-time: runs a command and reports its wall, user and system time, as time(1)
// does, in tarkel-timer's report language.
//
// main() reads in the order of a run: parse the command line, open the report's
// destination, run the command as often as asked, report.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "comparison.hpp"
#include "failure.hpp"
#include "json_report.hpp"
#include "progress_line.hpp"
#include "report_text.hpp"
#include "run_command.hpp"
#include "run_series.hpp"
#include "signal_relay.hpp"

namespace tarkel::tool {
namespace {

int exit_early(const early_exit& early) {
  std::fputs(early.output.c_str(), stdout);
  if (!early.complaint.empty()) complain(early.complaint);
  return early.exit_status;
}

// The report's destination: standard error, or FILE opened before the command runs.
// Close-on-exec keeps the file out of the command's hands.
// Without -o, -a is ignored, as GNU time ignores it.
int open_output(const options& parsed) {
  if (parsed.output == nullptr) return STDERR_FILENO;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (parsed.append ? O_APPEND : O_TRUNC);
  return ::open(parsed.output, flags, 0666);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Reads --baseline's file before anything runs or is written, as -o may name it too.
// False, after a complaint, where it cannot be a baseline.
bool read_baseline(const options& parsed, std::optional<baseline>& before) {
  if (parsed.baseline == nullptr) return true;
  auto loaded = load_baseline(parsed.baseline);
  if (const auto* why = std::get_if<std::string>(&loaded)) {
    complain(std::string("cannot compare with '") + parsed.baseline + "': " + *why);
    return false;
  }
  before = std::move(std::get<baseline>(loaded));
  std::vector<std::string> command;
  for (char** word = parsed.command; *word != nullptr; ++word)
    command.emplace_back(*word);
  if (before->command != command) {
    complain(std::string("warning: the baseline '") + parsed.baseline +
             "' timed another command: " + joined(before->command));
  }
  return true;
}

series_plan plan_of(const options& parsed) {
  return {parsed.runs.value_or(1), parsed.warmup_runs, parsed.ignores_failure};
}

bool write_all(int fd, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The report on the series: without --runs, that of its one run, or of the warm-up run
// that stopped it.
std::string report_text(const series& done, const options& parsed,
                        const compared_series* against) {
  const series_plan plan = plan_of(parsed);
  if (parsed.runs) {
    if (parsed.json) return json_report_of(done, plan, parsed.command, against);
    return report_of(done, parsed) +
           (against != nullptr ? comparison_text(against->compared) : "");
  }
  return parsed.json ? json_report_of(*done.last, parsed.command)
                     : report_of(*done.last, parsed);
}

// The command has run, so its status stands when the report cannot be written; the
// loss is told on standard error unless that is where the report failed.
void report(const series& done, const options& parsed, int output,
            const compared_series* against) {
  if (write_all(output, report_text(done, parsed, against)) || output == STDERR_FILENO) {
    return;
  }
  complain(std::string("the report was lost: cannot write to '") + parsed.output +
           "': " + std::strerror(errno));
}

}  // namespace
}  // namespace tarkel::tool

namespace tool = tarkel::tool;

namespace {

// A run of the tool, from its command line to its exit status.
int run(int argc, char** argv) {
  const auto command_line = tool::parse(argc, argv, std::getenv("TIME"));
  if (const auto* early = std::get_if<tool::early_exit>(&command_line)) {
    return tool::exit_early(*early);
  }
  const auto& parsed = std::get<tool::options>(command_line);
  std::optional<tool::baseline> before;
  if (!tool::read_baseline(parsed, before)) return tool::tool_failed;
  const int output = tool::open_output(parsed);
  if (output < 0) {
    tool::complain(std::string("cannot open '") + parsed.output +
                   "': " + std::strerror(errno));
    return tool::tool_failed;
  }
  const bool measures_memory = tool::shows_memory(parsed);
  tool::signal_relay relay(argv);
  tool::progress_line progress(tool::plan_of(parsed), tool::now());
  int runs_so_far = 0;
  tool::series done = tool::run_series(tool::plan_of(parsed), [&] {
    tool::run_outcome outcome = tool::run_command(parsed.command, measures_memory, relay);
    progress.ran(++runs_so_far, tool::now());
    return outcome;
  });
  progress.erase();
  if (done.ending_signal == 0) done.ending_signal = relay.taken_meanwhile();
  relay.stop_watching();
  // -q keeps quiet about a failed run's status, as it does without -r.
  if (const std::string failed = tool::failure_text(done, tool::plan_of(parsed));
      !failed.empty() && !parsed.quiet) {
    tool::complain(failed);
  }
  std::optional<tool::comparison> compared;
  std::optional<tool::compared_series> against;
  if (before && !done.measured.empty()) {
    compared = tool::compare(done.measured, *before, parsed.gated);
    against.emplace(tool::compared_series{*compared, *before});
  }
  if (done.last || parsed.runs) {
    tool::report(done, parsed, output, against ? &*against : nullptr);
    if (const std::string warning = tool::outlier_warning(done, parsed);
        !warning.empty()) {
      tool::complain(warning);
    }
  }
  relay.end();
  if (const int signal = done.signal_to_end_by()) tool::end_by(signal);
  if (!compared) return done.exit_status();
  if (done.exit_status() == 0 && compared->tripped) {
    tool::complain(tool::tripped_text(*compared));
  }
  return tool::exit_status_of(done, *compared);
}

}  // namespace

// What the standard library throws, memory running out above all, ends the tool as its
// own failure, with the watcher reaped on the way out.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    tool::complain(failure.what());
    return tool::tool_failed;
  }
}
