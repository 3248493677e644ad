/*
 * Estimates the ratio between two series' means, with a 95 % interval, and decides whether a gate
 * trips. compare turns runs into arrays of quantities and gives both sides' columns to
 * ratio_of_means, which needs student_t_quantile for the interval's width; that inverts
 * t_upper_tail, built on the incomplete beta function. The arrays, the estimates and the name
 * table are all indexed by the value of `quantity`, so their order must follow that enum.
 */
#include "comparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>

#include "failure.hpp"
#include "usage_quantities.hpp"

namespace tarkel::tool {
namespace {

struct quantity_name {
  quantity which;
  const char* option;  // as --gate-on names it
  const char* label;   // as the report's line names it
};

constexpr quantity_name quantity_names[] = {{quantity::wall, "wall", "wall"},
                                            {quantity::user, "user", "user"},
                                            {quantity::system, "system", "system"},
                                            {quantity::max_rss, "rss", "max RSS"},
                                            {quantity::cpu, "cpu", "cpu"}};

const quantity_name& names_of(quantity which) {
  return quantity_names[static_cast<std::size_t>(which)];
}

double seconds(timer::nanosecond_count nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

// The regularised incomplete beta function I_x(a, b) by its continued fraction
// (modified Lentz), for 0 < x < 1, which converges fast for x below (a + 1) / (a + b +
// 2).
double beta_fraction(double x, double a, double b) {
  // The factor before the fraction, x^a (1-x)^b / (a B(a, b)), is summed as logarithms because the
  // gamma function itself overflows a double from about 171 on.
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x)) /
                       a;
  constexpr double tiny = 1e-300;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  d = 1 / (std::abs(d) < tiny ? tiny : d);
  double fraction = d;
  // Each pass multiplies in an even and an odd term of the fraction. It ends once the last factor
  // is within 1e-15 of 1, or after 300 passes at the latest.
  for (int m = 1; m <= 300; ++m) {
    for (const double numerator :
         {m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
          -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))}) {
      d = 1 + numerator * d;
      d = 1 / (std::abs(d) < tiny ? tiny : d);
      c = 1 + numerator / c;
      if (std::abs(c) < tiny) c = tiny;
      fraction *= c * d;
    }
    if (std::abs(c * d - 1) < 1e-15) break;
  }
  return front * fraction;
}

// I_x(a, b), its continued fraction taken on the side of x where that converges fast.
double incomplete_beta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // Uses the symmetry I_x(a, b) = 1 - I_(1-x)(b, a). With a = 5 and b = 0.5 the switch comes above
  // x = 6 / 7.5 = 0.8.
  if (x > (a + 1) / (a + b + 2)) return 1 - beta_fraction(1 - x, b, a);
  return beta_fraction(x, a, b);
}

// P(T > t) for t >= 0.
double t_upper_tail(double t, double degrees_of_freedom) {
  // I_x(v/2, 1/2) at x = v / (v + t^2) covers both tails, hence the half. At t = 0, x is 1 and the
  // result 0.5.
  return incomplete_beta(degrees_of_freedom / (degrees_of_freedom + t * t),
                         degrees_of_freedom / 2, 0.5) /
         2;
}

double mean_of(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) /
         static_cast<double>(values.size());
}

// The sample variance of the mean's logarithm, by the delta method: s^2 / (n m^2).
double log_mean_variance(const std::vector<double>& values, double mean) {
  double squares = 0;
  for (const double value : values) squares += (value - mean) * (value - mean);
  const auto n = static_cast<double>(values.size());
  // Needs at least 2 values and a mean other than 0, which ratio_of_means checks first. For 1 and
  // 3: mean 2, squares 2, so 2 / 1 / (2 * 4) = 0.25.
  return squares / (n - 1) / (n * mean * mean);
}

std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

std::vector<double> column(const std::vector<run_quantities>& runs, quantity which) {
  std::vector<double> values;
  values.reserve(runs.size());
  for (const run_quantities& run : runs)
    values.push_back(run[static_cast<std::size_t>(which)]);
  return values;
}

}  // namespace

run_quantities quantities_of(const finished_command& run) {
  const timer::cpu_times& times = run.times;
  return {seconds(times.wall), seconds(times.user), seconds(times.system),
          static_cast<double>(usage_quantity_of('M')->value(run)),
          seconds(times.user) + seconds(times.system)};
}

// Inverts t_upper_tail, which falls as t grows: doubles `high` until the tail is no more than
// `probability`, then bisects. The search starts at 0, where the tail is 0.5, so `probability`
// must lie above 0 and below 0.5. For 0.025 with 1 degree of freedom `high` stops at 16 and the
// result is about 12.706.
double student_t_quantile(double probability, double degrees_of_freedom) {
  double low = 0;
  double high = 1;
  while (t_upper_tail(high, degrees_of_freedom) > probability) high *= 2;
  for (int step = 0; step < 200 && high - low > 1e-12 * high; ++step) {
    const double middle = (low + high) / 2;
    (t_upper_tail(middle, degrees_of_freedom) > probability ? low : high) = middle;
  }
  return (low + high) / 2;
}

ratio_estimate ratio_of_means(const std::vector<double>& now,
                              const std::vector<double>& before) {
  if (now.empty() || before.empty()) return {};
  const double mean_now = mean_of(now);
  const double mean_before = mean_of(before);
  // Written as negations so that a NaN mean also gives no estimate.
  if (!(mean_now > 0) || !(mean_before > 0)) return {};
  const double ratio = mean_now / mean_before;
  if (now.size() < 2 || before.size() < 2) return {ratio, std::nullopt, std::nullopt};
  const double variance_now = log_mean_variance(now, mean_now);
  const double variance_before = log_mean_variance(before, mean_before);
  const double variance = variance_now + variance_before;
  // Neither side varies: the interval shrinks to the ratio, and the degrees of freedom below would
  // be 0 / 0.
  if (variance == 0) return {ratio, ratio, ratio};
  // Two series of 10 runs with equal variances v give (2v)^2 / (2v^2 / 9) = 18 degrees of freedom.
  const double degrees_of_freedom =
      variance * variance /
      (variance_now * variance_now / static_cast<double>(now.size() - 1) +
       variance_before * variance_before / static_cast<double>(before.size() - 1));
  const double half_width =
      student_t_quantile(0.025, degrees_of_freedom) * std::sqrt(variance);
  // The interval is symmetric on the logarithm's scale, so its ends are factors of the ratio: a
  // half width of 0.1 around 2 gives about 1.81 to 2.21.
  return {ratio, ratio * std::exp(-half_width), ratio * std::exp(half_width)};
}

// Without an interval the gate never trips. With 5 percent allowed, a ratio of 1.10 whose interval
// starts at 1.04 passes, and one that starts at 1.06 trips.
bool trips(const gate& gated, const ratio_estimate& estimate) {
  return estimate.low && *estimate.low > 1 + gated.max_slowdown_percent / 100;
}

comparison compare(const std::vector<finished_command>& runs, const baseline& before,
                   const std::optional<gate>& gated) {
  std::vector<run_quantities> now;
  std::transform(runs.begin(), runs.end(), std::back_inserter(now), quantities_of);
  comparison compared;
  for (std::size_t at = 0; at < quantity_count; ++at) {
    const auto which = static_cast<quantity>(at);
    compared.estimates[at] =
        ratio_of_means(column(now, which), column(before.runs, which));
  }
  compared.gated = gated;
  compared.baseline_runs = before.runs.size();
  if (gated) {
    compared.tripped =
        trips(*gated, compared.estimates[static_cast<std::size_t>(gated->on)]);
  }
  return compared;
}

int exit_status_of(const series& done, const comparison& compared) {
  if (done.exit_status() != 0 || !compared.tripped) return done.exit_status();
  return slowdown_found;
}

std::string comparison_text(const comparison& compared) {
  const std::string runs = "baseline of " + std::to_string(compared.baseline_runs) +
                           (compared.baseline_runs == 1 ? " run)\n" : " runs)\n");
  std::string text;
  for (std::size_t at = 0; at < quantity_count; ++at) {
    const auto which = static_cast<quantity>(at);
    if (which == quantity::cpu) continue;
    const ratio_estimate& estimate = compared.estimates[at];
    text += names_of(which).label;
    if (!estimate.ratio) {
      text += " n/a: a mean of 0\n";
    } else if (!estimate.low) {
      text += " " + ratio_text(*estimate.ratio) +
              "x baseline, no interval with under 2 runs a side (" + runs;
    } else {
      text += " " + ratio_text(*estimate.ratio) + "x baseline [" +
              ratio_text(*estimate.low) + ", " + ratio_text(*estimate.high) +
              "] (95% confidence; " + runs;
    }
  }
  return text;
}

std::string tripped_text(const comparison& compared) {
  // Call this only for a tripped comparison: the gate, the ratio and both ends are read unchecked.
  // trips looks only at `low`, which ratio_of_means sets together with the other two.
  const quantity which = compared.gated->on;
  const ratio_estimate& estimate = compared.estimates[static_cast<std::size_t>(which)];
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", compared.gated->max_slowdown_percent);
  return std::string(names_of(which).label) + " is " + ratio_text(*estimate.ratio) +
         "x baseline [" + ratio_text(*estimate.low) + ", " + ratio_text(*estimate.high) +
         "], beyond the " + limit + "% slowdown allowed";
}

const char* name_of(quantity which) { return names_of(which).option; }

const char* label_of(quantity which) { return names_of(which).label; }

std::optional<quantity> quantity_named(const std::string& name) {
  const auto* found =
      std::find_if(std::begin(quantity_names), std::end(quantity_names),
                   [&](const quantity_name& known) { return name == known.option; });
  if (found == std::end(quantity_names)) return std::nullopt;
  return found->which;
}

}  // namespace tarkel::tool
