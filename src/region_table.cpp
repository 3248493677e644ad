// region_report's table: columns as wide as their widest cell, written in one write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "stream_writer.hpp"
#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace {

// Three decimals in the largest of s, ms and us that shows the duration as at least 1,
// rounded half up; whole nanoseconds below 1 us.
std::string duration_text(std::int64_t nanoseconds) {
  struct unit {
    std::uint64_t thousandth;  // of the unit, in nanoseconds
    const char* symbol;
  };
  // Tried from the largest down; the first unit that gives at least 1 is used.
  constexpr unit units[] = {{1'000'000, "s"}, {1'000, "ms"}, {1, "us"}};
  const bool negative = nanoseconds < 0;
  // Negated as unsigned, because the lowest int64 has no positive counterpart.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                           : static_cast<std::uint64_t>(nanoseconds);
  std::string text = negative ? "-" : "";
  for (const unit& u : units) {
    // Rounding comes before the choice of unit, so 999,999,600 ns makes 1000 thousandths of a
    // second and prints as 1.000s, not as 1000.000ms.
    const std::uint64_t thousandths =
        magnitude / u.thousandth + (magnitude % u.thousandth * 2 >= u.thousandth ? 1 : 0);
    if (thousandths < 1000) continue;
    text += std::to_string(thousandths / 1000);
    text += '.';
    // Adding 1000 and dropping the leading 1 keeps the zeros: 7 becomes 1007, then 007.
    text += std::to_string(1000 + thousandths % 1000).substr(1);
    text += u.symbol;
    return text;
  }
  text += std::to_string(magnitude);
  text += "ns";
  return text;
}

// A share in tenths of a percent, rounded half up; "-" of nothing.
std::string percent_text(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  // Floating point, since part * 1000 could overflow an int64. For 2 of 3 this is 666.67 + 0.5,
  // cut to 667 and printed as 66.7%.
  const long double tenths = static_cast<long double>(part) * 1000 / whole + 0.5L;
  const auto rounded = static_cast<std::int64_t>(tenths);
  return std::to_string(rounded / 10) + '.' + std::to_string(rounded % 10) + '%';
}

constexpr std::size_t column_count = 9;
using cells = std::array<std::string, column_count>;

// Formats one row. `root_time` is the inclusive time of the top row it belongs to, the base of its
// percentage. The thread cells stay empty for a row of a single thread, even when the table has
// those columns.
cells cells_of(const region_report::row& row, std::int64_t root_time, bool with_threads) {
  const std::int64_t inclusive = row.inclusive.count();
  cells line;
  line[0] = std::string(2 * row.depth, ' ') + row.name;
  line[1] = std::to_string(row.calls);
  line[2] = duration_text(inclusive);
  line[3] = duration_text(row.exclusive.count());
  line[4] = percent_text(inclusive, root_time);
  const auto calls = static_cast<std::int64_t>(row.calls);
  // Half the calls are added first to round the mean: 10 ns over 4 calls is (10 + 2) / 4 = 3. A
  // row without calls would divide by zero.
  line[5] = row.calls == 0 ? "-" : duration_text((inclusive + calls / 2) / calls);
  if (with_threads && row.threads > 1) {
    line[6] = std::to_string(row.threads);
    line[7] = duration_text(row.thread_min.count());
    line[8] = duration_text(row.thread_max.count());
  }
  return line;
}

std::string table_of(const region_report& report) {
  const std::vector<region_report::row>& rows = report.rows();
  if (rows.empty()) return "no regions\n";
  bool with_threads = false;
  for (const region_report::row& row : rows)
    with_threads = with_threads || row.threads > 1;
  // The last three columns appear only if some row ran on several threads; otherwise the loops
  // below stop after the mean.
  const std::size_t columns = with_threads ? column_count : 6;

  std::vector<cells> lines{{"region", "calls", "inclusive", "exclusive", "% root", "mean",
                            "threads", "thread min", "thread max"}};
  std::int64_t root_time = 0;
  for (const region_report::row& row : rows) {
    // Rows come depth-first, so the last row of depth 0 is the root of all that follow until the
    // next one.
    if (row.depth == 0) root_time = row.inclusive.count();
    lines.push_back(cells_of(row, root_time, with_threads));
  }
  std::array<std::size_t, column_count> width{};
  for (const cells& line : lines) {
    for (std::size_t column = 0; column < columns; ++column) {
      if (line[column].size() > width[column]) width[column] = line[column].size();
    }
  }

  std::string text;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // Names are padded on the right and figures on the left, with two spaces between columns.
    std::string line = lines[at][0] + std::string(width[0] - lines[at][0].size(), ' ');
    for (std::size_t column = 1; column < columns; ++column) {
      line += std::string(2 + width[column] - lines[at][column].size(), ' ');
      line += lines[at][column];
    }
    if (at > 0 && rows[at - 1].mismatched_ends != 0) {
      line += "  (" + std::to_string(rows[at - 1].mismatched_ends) + " mismatched ends)";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  // The report's total includes the rows' own mismatched ends; taking those away leaves the ones
  // that occurred with no region open.
  std::uint64_t outside = report.mismatched_ends();
  for (const region_report::row& row : rows) outside -= row.mismatched_ends;
  if (outside != 0) {
    text += std::to_string(outside) + " mismatched ends with no region open\n";
  }
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const region_report& report) {
  detail::write_line(stream, table_of(report));
  return stream;
}

}  // namespace tarkel::timer
