/*
 * Lays out compared commands as a Markdown or a CSV table, one line for each command. Both tables
 * start from the same rows, built by rows_of, then turn each row into cells through time_cells and
 * estimate_of and join them into a line. Headings and cells are built separately and matched by
 * position alone, so a change of order or number in one must be made in the other. A missing
 * statistic shows as `n/a` in Markdown and as an empty field in CSV.
 */
#include "exported_table.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "statistics.hpp"
#include "usage_quantities.hpp"

namespace tarkel::tool {
namespace {

// What a row shows of one command.
struct row {
  std::string command;
  // Empty where statistics_of gives nothing for the measured runs; the row then shows 0 runs and
  // placeholder cells.
  std::optional<series_statistics> statistics;
  comparison ratios;  // to the first command
};

std::vector<row> rows_of(const compared_commands& compared) {
  // The first command's ratios are those of its runs to themselves.
  const std::vector<run_quantities> first = paired_runs_of(compared.ran, 0).first;
  std::vector<row> rows;
  for (std::size_t at = 0; at < compared.commands.size(); ++at) {
    // The first command is compared with itself so that its row has ratio cells like the others.
    // No gate is passed, as the table shows none.
    rows.push_back({shown_command(compared.commands[at]),
                    statistics_of(series_of(compared.ran, at).measured),
                    at == 0 ? compare_rounds(first, first, std::nullopt).compared
                            : compared.comparisons[at - 1].compared});
  }
  return rows;
}

// The statistics that a table shows of each time, with the deviation after the mean.
constexpr finished_command series_statistics::*time_statistics[] = {
    &series_statistics::mean, &series_statistics::median, &series_statistics::min,
    &series_statistics::max};

struct time_field {
  const char* name;  // in CSV's heading
  timer::nanosecond_count timer::cpu_times::*field;
};
constexpr time_field time_fields[] = {{"wall", &timer::cpu_times::wall},
                                      {"user", &timer::cpu_times::user},
                                      {"system", &timer::cpu_times::system}};

std::string seconds(timer::nanosecond_count nanoseconds, short places) {
  // Puts the count in the first of three times and prints that one, so wall, user and system times
  // are all shown by one formatter.
  return timer::format({nanoseconds, 0, 0}, places, "%w");
}

// A time's statistics as cells: the mean, the deviation, then the others in their order.
std::vector<std::string> time_cells(const std::optional<series_statistics>& statistics,
                                    const time_field& time, short places,
                                    const std::string& none) {
  // Gives 5 cells whether or not there are statistics, so that columns stay aligned: mean, sd,
  // median, min, max, the order in which both tables write their headings.
  std::vector<std::string> cells;
  for (const auto statistic : time_statistics) {
    // Two member pointers in a row: `statistic` picks a record such as the median, then
    // `time.field` picks wall, user or system within its times.
    cells.push_back(statistics
                        ? seconds(((*statistics).*statistic).times.*time.field, places)
                        : none);
    if (statistic != &series_statistics::mean) continue;
    const auto& deviation = statistics ? statistics->standard_deviation : std::nullopt;
    cells.push_back(deviation ? seconds((*deviation).*time.field, places) : none);
  }
  return cells;
}

std::string largest_resident_set(const std::optional<series_statistics>& statistics,
                                 const std::string& none) {
  if (!statistics) return none;
  return std::to_string(usage_quantity_of('M')->value(statistics->max));
}

std::string number(std::optional<double> value, const char* format) {
  if (!value) return "";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// A command as Markdown code, in a cell: a '|' would end the cell.
std::string markdown_code(const std::string& text) {
  // A backtick in the text would close a one-backtick span, so such text gets two, with spaces
  // that keep a backtick at either end apart from the fence: a`b becomes `` a`b ``, while a|b
  // becomes `a\|b`.
  const std::string fence = text.find('`') == std::string::npos ? "`" : "`` ";
  std::string code = fence;
  for (const char c : text) code += c == '|' ? std::string("\\|") : std::string(1, c);
  return code + (fence == "`" ? "`" : " ``");
}

std::string markdown_ratio(const ratio_estimate& estimate) {
  if (!estimate.ratio) return "n/a";
  if (!estimate.low) return number(estimate.ratio, "%.2f");
  return number(estimate.ratio, "%.2f") + " [" + number(estimate.low, "%.2f") + ", " +
         number(estimate.high, "%.2f") + "]";
}

std::string markdown_line(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  return line + "\n";
}

// A CSV field, quoted where it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // A quote inside the field is doubled: say "hi" becomes "say ""hi""".
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_line(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& cell : cells) line += (line.empty() ? "" : ",") + cell;
  return line + "\r\n";
}

// The ratios in a table's order, and their headings in Markdown.
struct ratio_column {
  quantity which;
  const char* heading;
};
// This order differs from the enum's, with cpu before max_rss, so estimates are looked up by
// `which` and not by position.
constexpr ratio_column ratio_columns[] = {{quantity::wall, "Wall ratio"},
                                          {quantity::user, "User ratio"},
                                          {quantity::system, "System ratio"},
                                          {quantity::cpu, "CPU ratio"},
                                          {quantity::max_rss, "Max RSS ratio"}};

const ratio_estimate& estimate_of(const comparison& ratios, quantity which) {
  return ratios.estimates[static_cast<std::size_t>(which)];
}

}  // namespace

std::string markdown_table(const compared_commands& compared, short places) {
  const bool several = compared.commands.size() > 1;
  // Of user and system time only the means, which keeps the table readable.
  std::vector<std::string> heading = {"Command", "Runs"};
  for (const char* name : {"mean", "sd", "median", "min", "max"}) {
    heading.push_back(std::string("Wall ") + name + " [s]");
  }
  heading.insert(heading.end(), {"User mean [s]", "System mean [s]", "Max RSS [KiB]"});
  if (several) {
    for (const ratio_column& column : ratio_columns) heading.push_back(column.heading);
  }
  // One entry a column, or the Markdown table would not be recognised: the command aligned left,
  // the numbers right.
  std::vector<std::string> alignment(heading.size(), "--:");
  alignment[0] = ":--";
  std::string table = markdown_line(heading) + markdown_line(alignment);
  for (const row& each : rows_of(compared)) {
    std::vector<std::string> cells = {
        markdown_code(each.command),
        std::to_string(each.statistics ? each.statistics->runs : 0)};
    for (const time_field& time : time_fields) {
      std::vector<std::string> shown = time_cells(each.statistics, time, places, "n/a");
      // Keeps the mean alone, which relies on time_cells putting it first. A row then has 2 + 5 +
      // 1 + 1 + 1 = 10 cells, and 15 with ratios, as the heading does.
      if (time.field != &timer::cpu_times::wall) shown.resize(1);
      cells.insert(cells.end(), shown.begin(), shown.end());
    }
    cells.push_back(largest_resident_set(each.statistics, "n/a"));
    if (several) {
      for (const ratio_column& column : ratio_columns) {
        cells.push_back(markdown_ratio(estimate_of(each.ratios, column.which)));
      }
    }
    table += markdown_line(cells);
  }
  return table;
}

std::string csv_table(const compared_commands& compared) {
  const bool several = compared.commands.size() > 1;
  std::vector<std::string> heading = {"command", "runs"};
  for (const time_field& time : time_fields) {
    for (const char* name : {"mean", "sd", "median", "min", "max"}) {
      heading.push_back(std::string(time.name) + "_" + name + "_seconds");
    }
  }
  heading.push_back("max_resident_kib");
  if (several) {
    for (const ratio_column& column : ratio_columns) {
      // Gives names such as wall_ratio, wall_low and wall_high; the loop over the estimate's three
      // values below must keep this order.
      for (const char* end : {"ratio", "low", "high"}) {
        heading.push_back(std::string(name_of(column.which)) + "_" + end);
      }
    }
  }
  std::string table = csv_line(heading);
  for (const row& each : rows_of(compared)) {
    std::vector<std::string> cells = {
        csv_field(each.command),
        std::to_string(each.statistics ? each.statistics->runs : 0)};
    for (const time_field& time : time_fields) {
      // All five cells are kept here, so a row has 2 + 15 + 1 = 18 fields, or 33 with ratios. Nine
      // places show whole nanoseconds.
      const std::vector<std::string> shown = time_cells(each.statistics, time, 9, "");
      cells.insert(cells.end(), shown.begin(), shown.end());
    }
    cells.push_back(largest_resident_set(each.statistics, ""));
    if (several) {
      for (const ratio_column& column : ratio_columns) {
        const ratio_estimate& estimate = estimate_of(each.ratios, column.which);
        for (const auto& end : {estimate.ratio, estimate.low, estimate.high}) {
          cells.push_back(number(end, "%.6g"));
        }
      }
    }
    table += csv_line(cells);
  }
  return table;
}

}  // namespace tarkel::tool
