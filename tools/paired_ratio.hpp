// Two commands compared over rounds that ran each once: the ratio for each quantity, and
// the gate that --max-slowdown sets on one of them.
#ifndef TARKEL_TIMER_TOOLS_PAIRED_RATIO_HPP
#define TARKEL_TIMER_TOOLS_PAIRED_RATIO_HPP

#include <vector>

#include "comparison.hpp"

namespace tarkel::tool {

// The ratio of `compared` to `first`, round by round (the two hold one value a round, in
// the same order), and its 95 % interval: the mean of the rounds' log ratios
// log(compared_i / first_i) with a Student t interval over n - 1 degrees of freedom,
// exponentiated; a geometric mean of the rounds' ratios. What changes from one round to
// the next, such as the machine's load, scales both sides of a round alike and cancels.
// Nothing where there is no round, or a value is not above 0; no interval with 1 round.
ratio_estimate paired_ratio(const std::vector<double>& compared,
                            const std::vector<double>& first);

// The quantities of the rounds that ran both commands, compared.
struct paired_comparison {
  long rounds = 0;
  comparison compared;  // its gate trips as a baseline's does
};

paired_comparison compare_rounds(const std::vector<run_quantities>& compared,
                                 const std::vector<run_quantities>& first,
                                 const std::optional<gate>& gated);

// The report's lines on one compared command, one a quantity but cpu, as a baseline's:
// `wall 1.10x baseline [1.08, 1.12]`, the first command being the baseline.
std::string paired_comparison_text(const paired_comparison& paired);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_PAIRED_RATIO_HPP
