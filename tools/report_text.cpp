#include "report_text.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "gnu_directives.hpp"
#include "statistics.hpp"
#include "tarkel/timer.hpp"
#include "usage_quantities.hpp"

namespace tarkel::tool {
namespace {

// POSIX's report for -p, with its two decimal places.
constexpr const char* portable_format = "real %w\nuser %u\nsys %s\n";
constexpr short portable_places = 2;

std::string joined(char** words) {
  std::string line;
  for (char** word = words; *word != nullptr; ++word) {
    if (word != words) line += ' ';
    line += *word;
  }
  return line;
}

// The value of one of the tool's own directives, or GNU time's, or nothing where
// `letter` names none.
std::optional<std::string> tool_directive(char letter, const finished_command& command,
                                          char** argv) {
  switch (letter) {
    case 'x':
      return std::to_string(command.exit_status);
    case 'C':
      return joined(argv);
    case '%':
      return std::string("%");
    default:
      return gnu_directive(letter, command);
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

// All that wait4() tells, under GNU time's labels and in its order; the times in
// seconds.
std::string verbose_report(const finished_command& command, short places, char** argv) {
  std::string report = "\tCommand being timed: \"" + joined(argv) + "\"\n" +
                       timer::format(command.times, places,
                                     "\tUser time (seconds): %u\n"
                                     "\tSystem time (seconds): %s\n"
                                     "\tPercent of CPU this job got: %p%\n"
                                     "\tElapsed (wall clock) time (seconds): %w\n");
  for (const usage_quantity& quantity : usage_quantities) {
    report += std::string("\t") + quantity.label + ": " +
              std::to_string(quantity.value(command)) + "\n";
  }
  return report + "\tExit status: " + std::to_string(command.exit_status) + "\n";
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

// The kind of report that `parsed` asks for: -v wins over -f and -p.
report_kind kind_of(const options& parsed) {
  return parsed.verbose ? report_kind::standard : parsed.kind;
}

// Whether the report has time(1)'s status line: all but POSIX's have it.
bool has_status_line(const options& parsed) {
  return !parsed.quiet && kind_of(parsed) != report_kind::portable;
}

short places_of(const options& parsed) {
  const bool portable = kind_of(parsed) == report_kind::portable;
  return parsed.places.value_or(portable ? portable_places
                                         : timer::default_decimal_places);
}

// The report on `command` without its status line.
std::string report_body(const finished_command& command, const options& parsed) {
  const short places = places_of(parsed);
  if (parsed.verbose) return verbose_report(command, places, parsed.command);
  switch (parsed.kind) {
    case report_kind::portable:
      return custom_report(command, portable_format, places, parsed.command);
    case report_kind::custom:
      return custom_report(command, parsed.format, places, parsed.command);
    default:
      return timer::format(command.times, places);
  }
}

// A series' report begins each line with a name in a column of this width.
constexpr std::size_t name_width = 8;

std::string named(const std::string& name) {
  return name + std::string(name_width - name.size(), ' ');
}

// Each line of `text` after `name`.
std::string named_lines(const std::string& name, const std::string& text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    result += named(name) + text.substr(at, end - at);
    at = end;
  }
  return result;
}

// With -i, the runs that failed are counted.
std::string runs_line(long runs, int planned, int failed) {
  return named("runs") + std::to_string(runs) +
         (runs == planned ? "" : " of " + std::to_string(planned)) +
         (failed > 0 ? " (" + std::to_string(failed) + " failed)" : "") + "\n";
}

// The statistics of the times as a table, a quantity a line, the columns right-aligned;
// then the largest maximum resident set.
std::string statistics_table(const series_statistics& statistics, short places) {
  const auto shown = [&](timer::nanosecond_count nanoseconds) {
    return timer::format({nanoseconds, 0, 0}, places, "%ws");
  };
  const std::pair<const char*, timer::nanosecond_count timer::cpu_times::*> rows[] = {
      {"wall", &timer::cpu_times::wall},
      {"user", &timer::cpu_times::user},
      {"system", &timer::cpu_times::system}};
  std::vector<std::vector<std::string>> cells = {{"mean", "sd", "median", "min", "max"}};
  for (const auto& [name, field] : rows) {
    const auto& deviation = statistics.standard_deviation;
    cells.push_back({shown(statistics.mean.times.*field),
                     deviation ? shown(*deviation.*field) : "n/a",
                     shown(statistics.median.times.*field),
                     shown(statistics.min.times.*field),
                     shown(statistics.max.times.*field)});
  }
  std::size_t width = 0;
  for (const auto& row : cells) {
    for (const auto& cell : row) width = std::max(width, cell.size());
  }
  std::string table;
  for (std::size_t row = 0; row < cells.size(); ++row) {
    table += named(row == 0 ? "" : rows[row - 1].first);
    for (const auto& cell : cells[row]) {
      table += std::string(width + 2 - cell.size(), ' ') + cell;
    }
    table += "\n";
  }
  return table + named("max RSS") +
         std::to_string(usage_quantity_of('M')->value(statistics.max)) + " KiB\n";
}

}  // namespace

bool shows_memory(const options& parsed) {
  if (parsed.verbose || parsed.json) return true;
  if (parsed.kind == report_kind::standard) return parsed.runs.has_value();
  return parsed.kind == report_kind::custom &&
         parsed.format.find("%M") != std::string::npos;
}

std::string report_of(const finished_command& command, const options& parsed) {
  return (has_status_line(parsed) ? status_line(command) : "") +
         report_body(command, parsed);
}

std::string report_of(const series& done, const options& parsed) {
  std::string report = has_status_line(parsed) && done.first_failure
                           ? status_line(*done.first_failure)
                           : "";
  const auto statistics = statistics_of(done.measured);
  report += runs_line(statistics ? statistics->runs : 0, parsed.runs.value_or(1),
                      parsed.ignores_failure ? done.failed_runs : 0);
  if (!statistics) return report;
  if (kind_of(parsed) == report_kind::standard && !parsed.verbose) {
    return report + statistics_table(*statistics, places_of(parsed));
  }
  const std::pair<const char*, finished_command series_statistics::*> shown[] = {
      {"mean", &series_statistics::mean},
      {"median", &series_statistics::median},
      {"min", &series_statistics::min},
      {"max", &series_statistics::max}};
  for (const auto& [name, statistic] : shown) {
    finished_command command = (*statistics).*statistic;
    command.exit_status = done.exit_status();
    command.signal = done.first_failure ? done.first_failure->signal : 0;
    report += named_lines(name, report_body(command, parsed));
  }
  return report;
}

std::string outlier_warning(const series& done, const options& parsed) {
  if (parsed.json || !parsed.runs || kind_of(parsed) != report_kind::standard ||
      parsed.verbose) {
    return "";
  }
  const std::vector<std::size_t> outliers = outliers_of(done.measured);
  if (outliers.empty()) return "";
  const auto shown = [](timer::nanosecond_count wall) {
    return timer::format({wall, 0, 0}, 6, "%ws");
  };
  const std::size_t first = outliers.front();
  const std::string runs = std::to_string(done.measured.size());
  const std::string which =
      outliers.size() == 1
          ? "run " + std::to_string(first + 1) + " of " + runs + " is an outlier"
          : std::to_string(outliers.size()) + " of " + runs + " runs are outliers";
  return "warning: " + which + ", far from the median wall time of " +
         shown(statistics_of(done.measured)->median.times.wall) + " (run " +
         std::to_string(first + 1) + ": " + shown(done.measured[first].times.wall) +
         "); warm-up runs (--warmup) or a quieter machine may help";
}

}  // namespace tarkel::tool
