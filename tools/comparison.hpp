// A series compared with a baseline series of an earlier --json report: the ratio of
// their means for each quantity, with a 95 % confidence interval, and the gate that
// --max-slowdown sets on one of them.
#ifndef TARKEL_TIMER_TOOLS_COMPARISON_HPP
#define TARKEL_TIMER_TOOLS_COMPARISON_HPP

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "finished_command.hpp"
#include "run_series.hpp"

namespace tarkel::tool {

// What a comparison compares, in the order its report lists them. `cpu` is user plus
// system time, which only the gate reads.
enum class quantity { wall, user, system, max_rss, cpu };
inline constexpr std::size_t quantity_count = 5;

// The quantities of one run: seconds, and KiB for the resident set.
using run_quantities = std::array<double, quantity_count>;

run_quantities quantities_of(const finished_command& run);

// The runs of an earlier series, read back from its --json report.
struct baseline {
  std::string file;                  // as the command line names it
  std::vector<std::string> command;  // the command it timed
  std::vector<run_quantities> runs;
};

// The baseline in `file`, or why it cannot be one.
std::variant<baseline, std::string> load_baseline(const char* file);

// The upper `probability` quantile of Student's t distribution with `degrees_of_freedom`
// (at least 1, not necessarily whole), to about 1e-9.
double student_t_quantile(double probability, double degrees_of_freedom);

// The ratio of two series' means, now over before, and its 95 % interval: a Welch
// interval on the logarithm of the ratio, whose variance is taken by the delta method,
// with Welch-Satterthwaite degrees of freedom.
struct ratio_estimate {
  std::optional<double> ratio;  // nothing where either mean is not above 0
  std::optional<double> low;    // nothing without a ratio, or with under 2 runs a side
  std::optional<double> high;
};
ratio_estimate ratio_of_means(const std::vector<double>& now,
                              const std::vector<double>& before);

// What --max-slowdown asks: a gate on one quantity.
struct gate {
  quantity on = quantity::wall;
  double max_slowdown_percent = 0;
};

// Whether `estimate`'s interval lies wholly above the limit that `gated` sets.
bool trips(const gate& gated, const ratio_estimate& estimate);

struct comparison {
  std::array<ratio_estimate, quantity_count> estimates;
  std::optional<gate> gated;
  bool tripped = false;  // the gated quantity's interval lies wholly above the limit
  std::size_t baseline_runs = 0;
};

comparison compare(const std::vector<finished_command>& runs, const baseline& before,
                   const std::optional<gate>& gated);

// The tool's exit status after a compared series: the series' own where a run failed,
// else 1 where the gate tripped.
int exit_status_of(const series& done, const comparison& compared);

// The report's lines on the comparison, one a quantity but cpu, each with the interval's
// confidence and the baseline's number of runs: `wall 1.23x baseline [1.18, 1.28] (95%
// confidence; baseline of 10 runs)`.
std::string comparison_text(const comparison& compared);

// The line that tells why the gate tripped.
std::string tripped_text(const comparison& compared);

// The quantity's name in the report and on the command line (--gate-on).
const char* name_of(quantity which);
// The quantity's name at the start of the report's line: "max RSS" for rss.
const char* label_of(quantity which);
std::optional<quantity> quantity_named(const std::string& name);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COMPARISON_HPP
