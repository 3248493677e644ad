/*
 * Estimates how many times the first command's quantities another command takes, from runs paired
 * by round. compare_rounds takes each quantity's column from both sides, has paired_ratio turn the
 * pairs into a ratio with an interval, and tests the gate on its chosen quantity.
 * paired_comparison_text then writes the result, one line to a quantity.
 */
#include "paired_ratio.hpp"

#include <cmath>
#include <cstdio>

namespace tarkel::tool {
namespace {

std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

std::vector<double> column(const std::vector<run_quantities>& rounds, std::size_t at) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const run_quantities& round : rounds) values.push_back(round[at]);
  return values;
}

}  // namespace

ratio_estimate paired_ratio(const std::vector<double>& compared,
                            const std::vector<double>& first) {
  std::vector<double> logs;
  logs.reserve(compared.size());
  for (std::size_t at = 0; at < compared.size(); ++at) {
    // Written as a negation so that NaN is refused along with 0 and negative values. One such
    // round empties the whole estimate, as its ratio has no usable logarithm.
    if (!(compared[at] > 0) || !(first[at] > 0)) return {};
    // Averaging logarithms gives the geometric mean, in which ratios of 2 and 0.5 cancel out to 1.
    logs.push_back(std::log(compared[at] / first[at]));
  }
  if (logs.empty()) return {};
  const auto n = static_cast<double>(logs.size());
  double mean = 0;
  for (const double value : logs) mean += value / n;
  const double ratio = std::exp(mean);
  // A single round shows no spread, and n - 1 would divide by 0 below.
  if (logs.size() < 2) return {ratio, std::nullopt, std::nullopt};
  double squares = 0;
  for (const double value : logs) squares += (value - mean) * (value - mean);
  if (squares == 0) return {ratio, ratio, ratio};
  // Leaves 0.025 in each tail, for a 95% interval with n - 1 degrees of freedom. It is even about
  // the mean of the logs, so after exp the upper side is the wider.
  const double half_width =
      student_t_quantile(0.025, n - 1) * std::sqrt(squares / (n - 1) / n);
  return {ratio, std::exp(mean - half_width), std::exp(mean + half_width)};
}

paired_comparison compare_rounds(const std::vector<run_quantities>& compared,
                                 const std::vector<run_quantities>& first,
                                 const std::optional<gate>& gated) {
  paired_comparison paired;
  paired.rounds = static_cast<long>(compared.size());
  for (std::size_t at = 0; at < quantity_count; ++at) {
    // Both vectors must have the same length and hold the same round at each index, as
    // paired_runs_of fills them.
    paired.compared.estimates[at] = paired_ratio(column(compared, at), column(first, at));
  }
  paired.compared.gated = gated;
  if (gated) {
    paired.compared.tripped =
        trips(*gated, paired.compared.estimates[static_cast<std::size_t>(gated->on)]);
  }
  return paired;
}

std::string paired_comparison_text(const paired_comparison& paired) {
  std::string text;
  for (std::size_t at = 0; at < quantity_count; ++at) {
    const auto which = static_cast<quantity>(at);
    // The cpu estimate is left out of the text only; it stays in `compared`, where a gate can
    // still use it.
    if (which == quantity::cpu) continue;
    const ratio_estimate& estimate = paired.compared.estimates[at];
    text += label_of(which);
    if (!estimate.ratio) {
      text += paired.rounds == 0 ? " n/a: no round ran both\n" : " n/a: a run of 0\n";
    } else if (!estimate.low) {
      text += " " + ratio_text(*estimate.ratio) +
              "x baseline, no interval with under 2 rounds\n";
    } else {
      text += " " + ratio_text(*estimate.ratio) + "x baseline [" +
              ratio_text(*estimate.low) + ", " + ratio_text(*estimate.high) + "]\n";
    }
  }
  return text;
}

}  // namespace tarkel::tool
