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
#include "command_words.hpp"
#include "compared_report.hpp"
#include "comparison.hpp"
#include "exported_table.hpp"
#include "failure.hpp"
#include "interleaved_rounds.hpp"
#include "json_report.hpp"
#include "prepared_run.hpp"
#include "progress_line.hpp"
#include "report_text.hpp"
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

// The argv of each command, the command line's own first, then --compare's in order.
class command_argvs {
 public:
  explicit command_argvs(const options& parsed) {
    for (const std::vector<std::string>& words : parsed.compared) {
      compared_.push_back(argv_of(words));
    }
    commands_.push_back(parsed.command);
    for (std::vector<char*>& argv : compared_) commands_.push_back(argv.data());
  }
  const std::vector<char**>& commands() const { return commands_; }

 private:
  std::vector<std::vector<char*>> compared_;
  std::vector<char**> commands_;
};

// A file of --export-markdown or --export-csv, opened before the command runs, and the
// table it is to hold.
struct export_file {
  const char* name;
  std::string (*table)(const compared_commands& compared, const options& parsed);
  int fd = -1;
};

// The files that `parsed` names, open; nothing, after a complaint, where one cannot be.
std::optional<std::vector<export_file>> open_exports(const options& parsed) {
  std::vector<export_file> files;
  if (parsed.markdown_file != nullptr) {
    files.push_back({parsed.markdown_file,
                     [](const compared_commands& compared, const options& given) {
                       return markdown_table(
                           compared,
                           given.places.value_or(timer::default_decimal_places));
                     }});
  }
  if (parsed.csv_file != nullptr) {
    files.push_back(
        {parsed.csv_file, [](const compared_commands& compared, const options&) {
           return csv_table(compared);
         }});
  }
  for (export_file& file : files) {
    file.fd = ::open(file.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
      complain(std::string("cannot open '") + file.name + "': " + std::strerror(errno));
      return std::nullopt;
    }
  }
  return files;
}

// The report on the series: without --runs, that of its one run, or of the warm-up run
// that stopped it.
std::string report_text(const series& done, const options& parsed,
                        const compared_series* against,
                        const compared_commands& commands) {
  const series_plan plan = plan_of(parsed);
  if (commands.commands.size() > 1) {
    return parsed.json ? compared_json_report(commands, plan)
                       : compared_report_text(commands, parsed);
  }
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
            const compared_series* against, const compared_commands& commands) {
  if (write_all(output, report_text(done, parsed, against, commands)) ||
      output == STDERR_FILENO) {
    return;
  }
  complain(std::string("the report was lost: cannot write to '") + parsed.output +
           "': " + std::strerror(errno));
}

// A warning for each command with runs far from the rest; with several commands, each
// warning names its command.
void warn_of_outliers(const interleaved_series& ran, const command_argvs& argvs,
                      const options& parsed) {
  const std::size_t count = argvs.commands().size();
  for (std::size_t command = 0; command < count; ++command) {
    std::string warning = outlier_warning(series_of(ran, command), parsed);
    if (warning.empty()) continue;
    if (count > 1) {
      const std::string prefix = "warning: ";
      warning.insert(prefix.size(), shown_command(argvs.commands()[command]) + ": ");
    }
    complain(warning);
  }
}

// Each table is written once the series has ended, as the report is.
void write_exports(const std::vector<export_file>& files,
                   const compared_commands& commands, const options& parsed) {
  for (const export_file& file : files) {
    if (!write_all(file.fd, file.table(commands, parsed))) {
      complain(std::string("the table was lost: cannot write to '") + file.name +
               "': " + std::strerror(errno));
    }
    ::close(file.fd);
  }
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
  const auto exports = tool::open_exports(parsed);
  if (!exports) return tool::tool_failed;
  const bool measures_memory = tool::shows_memory(parsed);
  const tool::command_argvs argvs(parsed);
  std::vector<char*> prepare = tool::argv_of(parsed.prepare);
  tool::signal_relay relay(argv);
  const tool::series_plan every_run =
      tool::every_run_of(tool::plan_of(parsed), argvs.commands().size());
  tool::progress_line progress(every_run, tool::now());
  int runs_so_far = 0;
  tool::interleaved_series ran = tool::run_interleaved(
      tool::plan_of(parsed), argvs.commands().size(), [&](std::size_t command) {
        tool::run_outcome outcome =
            tool::run_prepared(parsed.prepare.empty() ? nullptr : prepare.data(),
                               argvs.commands()[command], measures_memory, relay);
        progress.ran(++runs_so_far, tool::now());
        return outcome;
      });
  progress.erase();
  tool::series& done = ran.all;
  if (done.ending_signal == 0) done.ending_signal = relay.taken_meanwhile();
  relay.stop_watching();
  // -q keeps quiet about a failed run's status, as it does without -r.
  if (const std::string failed = tool::failure_text(done, every_run);
      !failed.empty() && !parsed.quiet) {
    tool::complain(failed);
  }
  const tool::compared_commands commands =
      tool::compare_commands(ran, argvs.commands(), parsed.gated);
  std::optional<tool::comparison> compared;
  std::optional<tool::compared_series> against;
  if (before && !done.measured.empty()) {
    compared = tool::compare(done.measured, *before, parsed.gated);
    against.emplace(tool::compared_series{*compared, *before});
  }
  if (done.last || parsed.runs) {
    tool::report(done, parsed, output, against ? &*against : nullptr, commands);
    tool::warn_of_outliers(ran, argvs, parsed);
  }
  tool::write_exports(*exports, commands, parsed);
  relay.end();
  if (const int signal = done.signal_to_end_by()) tool::end_by(signal);
  if (commands.commands.size() > 1) {
    if (done.exit_status() == 0) {
      for (const std::string& line : tool::tripped_lines(commands)) tool::complain(line);
    }
    return tool::exit_status_of(commands);
  }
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
