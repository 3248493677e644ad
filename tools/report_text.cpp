#include "report_text.hpp"

#include <optional>
#include <utility>

#include "tarkel/timer.hpp"

namespace tarkel::tool {
namespace {

// POSIX's report for -p, with its two decimal places.
constexpr const char* portable_format = "real %w\nuser %u\nsys %s\n";
constexpr short portable_places = 2;

long max_resident_kib(const rusage& usage) {
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // in bytes there
#else
  return usage.ru_maxrss;
#endif
}

std::string joined(char** words) {
  std::string line;
  for (char** word = words; *word != nullptr; ++word) {
    if (word != words) line += ' ';
    line += *word;
  }
  return line;
}

// The value of one of the tool's own directives, or nothing where `letter` names none.
std::optional<std::string> tool_directive(char letter, const finished_command& command,
                                          char** argv) {
  switch (letter) {
    case 'M':
      return std::to_string(max_resident_kib(command.usage));
    case 'x':
      return std::to_string(command.exit_status);
    case 'C':
      return joined(argv);
    default:
      return std::nullopt;
  }
}

// A report in `format`, ending in a line feed as time(1)'s does. Between the tool's
// directives, format() renders the library's language; the values put in are never read
// again. A library directive cannot hide one of the tool's: its second byte is never a
// '%'.
std::string custom_report(const finished_command& command, const std::string& format,
                          short places, char** argv) {
  std::string report;
  std::string library_text;
  for (std::size_t at = 0; at < format.size(); ++at) {
    const char next = at + 1 < format.size() ? format[at + 1] : '\0';
    const auto value =
        format[at] == '%' ? tool_directive(next, command, argv) : std::nullopt;
    if (!value) {
      library_text += format[at];
      continue;
    }
    report += timer::format(command.times, places, library_text) + *value;
    library_text.clear();
    ++at;
  }
  report += timer::format(command.times, places, library_text);
  if (report.empty() || report.back() != '\n') report += '\n';
  return report;
}

// All that wait4() tells, under GNU time's labels; the times in seconds.
std::string verbose_report(const finished_command& command, short places, char** argv) {
  const rusage& usage = command.usage;
  const std::pair<const char*, long> counts[] = {
      {"Maximum resident set size (kbytes)", max_resident_kib(usage)},
      {"Major (requiring I/O) page faults", usage.ru_majflt},
      {"Minor (reclaiming a frame) page faults", usage.ru_minflt},
      {"Voluntary context switches", usage.ru_nvcsw},
      {"Involuntary context switches", usage.ru_nivcsw},
      {"Swaps", usage.ru_nswap},
      {"File system inputs", usage.ru_inblock},
      {"File system outputs", usage.ru_oublock},
      {"Signals delivered", usage.ru_nsignals},
      {"Exit status", command.exit_status},
  };
  std::string report = "\tCommand being timed: \"" + joined(argv) + "\"\n" +
                       timer::format(command.times, places,
                                     "\tUser time (seconds): %u\n"
                                     "\tSystem time (seconds): %s\n"
                                     "\tPercent of CPU this job got: %p%\n"
                                     "\tElapsed (wall clock) time (seconds): %w\n");
  for (const auto& [label, count] : counts) {
    report += std::string("\t") + label + ": " + std::to_string(count) + "\n";
  }
  return report;
}

// time(1)'s line on a command that failed, or nothing.
std::string status_line(const finished_command& command) {
  if (command.signal != 0) {
    return "Command terminated by signal " + std::to_string(command.signal) + "\n";
  }
  if (command.exit_status != 0) {
    return "Command exited with non-zero status " + std::to_string(command.exit_status) +
           "\n";
  }
  return "";
}

}  // namespace

bool shows_memory(const options& parsed) {
  return parsed.verbose || (parsed.kind == report_kind::custom &&
                            parsed.format.find("%M") != std::string::npos);
}

std::string report_of(const finished_command& command, const options& parsed) {
  const bool portable = !parsed.verbose && parsed.kind == report_kind::portable;
  const short places =
      parsed.places.value_or(portable ? portable_places : timer::default_decimal_places);
  if (portable) return custom_report(command, portable_format, places, parsed.command);
  if (!parsed.verbose && parsed.kind == report_kind::custom) {
    return custom_report(command, parsed.format, places, parsed.command);
  }
  const std::string failure_line = parsed.quiet ? "" : status_line(command);
  if (parsed.verbose) {
    return failure_line + verbose_report(command, places, parsed.command);
  }
  return failure_line + timer::format(command.times, places);
}

}  // namespace tarkel::tool
