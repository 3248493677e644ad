// timer_stats::summary: percentiles against the exact nearest rank, merged summaries
// against the whole's, and the mean and deviations against an exact big-integer
// reference beyond the range where a long double square root is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "cpu_times_io.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::nanosecond_count;
using tarkel::timer::timer_stats;

constexpr nanosecond_count top = std::numeric_limits<nanosecond_count>::max();

// Log-uniform intervals from `low` to `high` ns; every `lacking`-th has no processor
// time (none where it is 0).
std::vector<cpu_times> log_uniform(std::uint64_t seed, int count, double low, double high,
                                   int lacking) {
  // The engine's sequence is fixed by the seed, but the distributions may differ between standard
  // libraries, so the tests compare with results computed from the same intervals, not with
  // literal numbers.
  std::mt19937_64 random(seed);
  // Drawing the exponent evenly gives each decade the same share: from 1e3 to 1e10 about a seventh
  // of the walls fall in each of the seven decades, where a plain uniform draw would put nine
  // tenths in the last one.
  std::uniform_real_distribution<double> exponent(std::log(low), std::log(high));
  std::uniform_real_distribution<double> share(0, 1);
  std::vector<cpu_times> intervals;
  for (int i = 0; i < count; ++i) {
    // The cast truncates, and a double past the type's range would make it undefined; the highest
    // bound in use, 9.2e18, stays below `top`.
    const auto wall = static_cast<nanosecond_count>(std::exp(exponent(random)));
    // With 7 the indices 6, 13, 20 and so on lack processor time; with 1 each index does, as i % 1
    // is 0. The test for 0 must come first, because i % 0 is undefined.
    if (lacking != 0 && i % lacking == lacking - 1) {
      intervals.push_back({wall, -1, -1});
      continue;
    }
    const double busy = share(random);
    // The two parts together come to at most about the wall time, so the percentile test can add
    // them without overflow even for walls near 9.2e18.
    intervals.push_back({wall, static_cast<nanosecond_count>(wall * busy * 0.9),
                         static_cast<nanosecond_count>(wall * busy * 0.1)});
  }
  return intervals;
}

timer_stats::summary summary_of(const std::vector<cpu_times>& intervals) {
  timer_stats stats("region");
  for (const cpu_times& interval : intervals) stats.add(interval);
  return stats.snapshot();
}

// The smallest value with at least q percent of the values at or below it.
nanosecond_count nearest_rank(std::vector<nanosecond_count> values, double q) {
  // The values are passed by copy because sorting reorders them; callers use their own vectors
  // again for the next quantile.
  std::sort(values.begin(), values.end());
  // Both sides of the comparison stay multiplied by 100, which avoids a division. For four values
  // and q = 50, wanted is 200, and the second smallest is the first to reach it with 2 * 100. The
  // clamp makes -5 act as 0 and 150 as 100.
  const long double wanted = std::clamp(q, 0.0, 100.0) * (long double)values.size();
  // The last value is left out of the loop and returned after it, so q = 100 cannot run off the
  // end through rounding. The list must not be empty, since back() would then be undefined.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if ((i + 1) * 100.0L >= wanted) return values[i];
  }
  return values.back();
}

void expect_near_rank(nanosecond_count found, nanosecond_count exact, double q) {
  // One percent of the exact value, but at least 10 ns: the floor decides below 1'000 ns, while an
  // exact 999'999 allows 9'999.99 ns.
  const double allowed = std::max(10.0, 0.01 * static_cast<double>(exact));
  EXPECT_LE(std::abs(static_cast<double>(found - exact)), allowed)
      << "q " << q << ": " << found << " against " << exact;
}

struct percentile_case {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of up to
  // 10'000 intervals.
  friend void PrintTo(const percentile_case& c, std::ostream* os) { *os << c.name; }
  std::vector<cpu_times> intervals;
};

class SummaryPercentile : public testing::TestWithParam<percentile_case> {};

// The values outside 0 to 100 check that percentile() clamps its argument as nearest_rank does.
constexpr double quantiles[] = {-5, 0, 0.1, 1, 10, 25, 50, 75, 90, 99, 99.9, 100, 150};

TEST_P(SummaryPercentile, IsWithinOnePercentOfTheNearestRank) {
  const std::vector<cpu_times>& intervals = GetParam().intervals;
  const timer_stats::summary summary = summary_of(intervals);
  std::vector<nanosecond_count> wall, user, system, processor;
  for (const cpu_times& interval : intervals) {
    wall.push_back(interval.wall);
    // Intervals without processor time still count for the wall ranks, so the wall list can be
    // longer than the other three. The data here sets user and system to -1 together, so testing
    // one is enough.
    if (interval.user == -1) continue;
    user.push_back(interval.user);
    system.push_back(interval.system);
    // Processor time is summed per interval and then ranked, because the percentile of a sum is in
    // general not the sum of the two percentiles.
    processor.push_back(interval.user + interval.system);
  }
  for (const double q : quantiles) {
    const cpu_times found = summary.percentile(q);
    expect_near_rank(found.wall, nearest_rank(wall, q), q);
    // With no processor time at all there is no rank to compare with, and nearest_rank could not
    // take the empty list; each statistic must then read -1.
    if (user.empty()) {
      EXPECT_EQ(found.user, -1);
      EXPECT_EQ(found.system, -1);
      EXPECT_EQ(summary.cpu_percentile(q).count(), -1);
      continue;
    }
    expect_near_rank(found.user, nearest_rank(user, q), q);
    expect_near_rank(found.system, nearest_rank(system, q), q);
    expect_near_rank(summary.cpu_percentile(q).count(), nearest_rank(processor, q), q);
  }
  EXPECT_EQ(summary.median(), summary.percentile(50));
  EXPECT_EQ(summary.cpu_median(), summary.cpu_percentile(50));
  // NaN has no place in the ranking, so it is pinned here on its own: it must give the minimum.
  EXPECT_EQ(summary.percentile(std::nan("")), summary.min());
  EXPECT_EQ(summary.cpu_percentile(std::nan("")), summary.cpu_min());
  // min_element of an empty range returns its end, which must not be dereferenced below.
  if (processor.empty()) return;
  // The extremes must be exact, without the tolerance that the percentiles have.
  EXPECT_EQ(summary.cpu_min().count(),
            *std::min_element(processor.begin(), processor.end()));
  EXPECT_EQ(summary.cpu_max().count(),
            *std::max_element(processor.begin(), processor.end()));
}

// Requests of 100 us to 1 ms whose split between user and system is the kernel's tick
// noise: each interval's processor time, not the sum of two fields' percentiles.
std::vector<cpu_times> split_by_noise(std::uint64_t seed, int count) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<nanosecond_count> processor(100'000, 1'000'000);
  std::uniform_real_distribution<double> share(0, 1);
  std::vector<cpu_times> intervals;
  for (int i = 0; i < count; ++i) {
    const nanosecond_count total = processor(random);
    const auto user =
        static_cast<nanosecond_count>(static_cast<double>(total) * share(random));
    // The system time is the remainder, so the parts add up to the total exactly. A total of
    // 400'000 with a share of 0.25 gives 100'000 user and 300'000 system, and a wall of 450'000.
    intervals.push_back({total + 50'000, user, total - user});
  }
  return intervals;
}

const percentile_case percentile_cases[] = {
    {"OneInterval", {{1'234'567, 1'000'000, 3}}},
    {"Two", {{5, 4, 3}, {1'000'000'000, 7, 8}}},
    {"MicrosecondToTenSeconds", log_uniform(1, 10'000, 1e3, 1e10, 7)},
    {"AllLackProcessorTime", log_uniform(2, 1'000, 1e3, 1e10, 1)},
    {"NanosecondsToTheTop", log_uniform(3, 10'000, 1, 9.2e18, 0)},
    {"BelowSixtyFour", log_uniform(4, 1'000, 1, 64, 3)},
    {"ManyEqual", std::vector<cpu_times>(1'000, {999'999, 500'000, 1})},
    {"SplitByTickNoise", split_by_noise(8, 10'000)},
};

// The lambda turns each case's name into the suffix of its test name, so names must be unique
// within the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Data, SummaryPercentile, testing::ValuesIn(percentile_cases),
                         [](const auto& info) { return info.param.name; });

void expect_same(const timer_stats::summary& a, const timer_stats::summary& b) {
  EXPECT_EQ(a.count(), b.count());
  EXPECT_EQ(a.cpu_time_count(), b.cpu_time_count());
  EXPECT_EQ(a.total(), b.total());
  EXPECT_EQ(a.min(), b.min());
  EXPECT_EQ(a.max(), b.max());
  EXPECT_EQ(a.mean(), b.mean());
  EXPECT_EQ(a.stddev(), b.stddev());
  EXPECT_EQ(a.sample_stddev(), b.sample_stddev());
  // Even the percentiles must match exactly here: merging may not add any error to the
  // approximation that the whole already has.
  for (const double q : quantiles) EXPECT_EQ(a.percentile(q), b.percentile(q)) << q;
  // The two sides can come from timers with different names, \"parts\" and \"region\", so equal
  // lines also require that a summary prints neither name.
  std::ostringstream line_a, line_b;
  line_a << a;
  line_b << b;
  EXPECT_EQ(line_a.str(), line_b.str());
}

struct merge_case {
  const char* name;
  friend void PrintTo(const merge_case& c, std::ostream* os) { *os << c.name; }
  std::vector<cpu_times> intervals;
  // Indices into `intervals`, never falling, the last equal to its size; otherwise the tail would
  // be missing from the merged side.
  std::vector<std::size_t> cuts;  // where one part ends and the next begins
};

class SummaryMerge : public testing::TestWithParam<merge_case> {};

// Parts taken one after another from one timer_stats, merged, against the whole.
TEST_P(SummaryMerge, EqualsTheWhole) {
  const merge_case& c = GetParam();
  timer_stats parts("parts");
  timer_stats::summary merged;
  // This lives outside the loop so that each part goes on where the previous one stopped. A cut
  // equal to it adds nothing and merges an empty summary, as cuts 0, 50, 50, 100, 100 do three
  // times.
  std::size_t from = 0;
  for (const std::size_t cut : c.cuts) {
    for (; from < cut; ++from) parts.add(c.intervals[from]);
    // take() must also empty the timer; if it only copied, the first part would be merged again
    // with each later one.
    merged += parts.take();
  }
  EXPECT_EQ(parts.count(), 0u);
  expect_same(merged, summary_of(c.intervals));
}

const merge_case merge_cases[] = {
    {"FourParts", log_uniform(5, 4'000, 1e3, 1e10, 7), {1'000, 1'500, 3'999, 4'000}},
    {"EmptyParts", log_uniform(6, 100, 1e3, 1e10, 7), {0, 50, 50, 100, 100}},
    {"LackingOnlyInOnePart",
     {{5, -1, -1}, {6, -1, -1}, {7, 1, 2}, {top, top, top}},
     {2, 4}},
};

INSTANTIATE_TEST_SUITE_P(Data, SummaryMerge, testing::ValuesIn(merge_cases),
                         [](const auto& info) { return info.param.name; });

TEST(SummaryMerge, CopiesAreIndependent) {
  const std::vector<cpu_times> intervals = log_uniform(7, 100, 1e3, 1e10, 7);
  const timer_stats::summary whole = summary_of(intervals);
  timer_stats::summary copy = whole;
  // Merging into the copy would change `whole` too if both shared storage; the two counts below,
  // 200 and 100, tell the cases apart.
  copy += whole;
  EXPECT_EQ(copy.count(), 2 * whole.count());
  EXPECT_EQ(whole.count(), intervals.size());
  timer_stats::summary assigned;
  assigned = copy;
  expect_same(assigned, copy);
}

// An unsigned integer of any size, in 32-bit digits, the least significant first, with
// only what the reference below needs: no 128-bit type, so that every target runs it.
struct big {
  // No leading zero digits are kept, so zero is the empty vector and each value has one form. The
  // comparison relies on this when it looks at the lengths first.
  std::vector<std::uint64_t> digits;  // each below 2^32

  // 2^32 + 5 becomes {5, 1}, and 0 leaves the vector empty.
  static big of(std::uint64_t value) {
    big result;
    for (; value != 0; value >>= 32) result.digits.push_back(value & 0xffff'ffff);
    return result;
  }
  void trim() {
    while (!digits.empty() && digits.back() == 0) digits.pop_back();
  }
  friend big operator+(const big& a, const big& b) {
    big sum;
    std::uint64_t carry = 0;
    // The loop runs past the longer number while a carry is left: {0xffffffff} + {1} gives {0, 1}.
    for (std::size_t i = 0; i < std::max(a.digits.size(), b.digits.size()) || carry;
         ++i) {
      const std::uint64_t digit = carry + (i < a.digits.size() ? a.digits[i] : 0) +
                                  (i < b.digits.size() ? b.digits[i] : 0);
      sum.digits.push_back(digit & 0xffff'ffff);
      carry = digit >> 32;
    }
    sum.trim();
    return sum;
  }
  // a - b, for b <= a.
  friend big operator-(const big& a, const big& b) {
    big difference = a;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < difference.digits.size(); ++i) {
      const std::uint64_t taken = borrow + (i < b.digits.size() ? b.digits[i] : 0);
      // The borrow is worked out before the digit is overwritten. For {0, 1} - {1} the low digit
      // becomes 0xffffffff and the high one 0, which trim() removes. With b > a a final borrow
      // would be lost without notice.
      borrow = difference.digits[i] < taken;
      difference.digits[i] =
          (difference.digits[i] + (borrow << 32) - taken) & 0xffff'ffff;
    }
    difference.trim();
    return difference;
  }
  friend big operator*(const big& a, const big& b) {
    big product;
    product.digits.assign(a.digits.size() + b.digits.size() + 1, 0);
    for (std::size_t i = 0; i < a.digits.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < b.digits.size() || carry; ++j) {
        // This cannot overflow: with M = 2^32 - 1 the largest sum is M * M + 2 * M, which is
        // exactly 2^64 - 1.
        const std::uint64_t digit = product.digits[i + j] + carry +
                                    (j < b.digits.size() ? a.digits[i] * b.digits[j] : 0);
        product.digits[i + j] = digit & 0xffff'ffff;
        carry = digit >> 32;
      }
    }
    product.trim();
    return product;
  }
  friend bool operator<=(const big& a, const big& b) {
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
    // Testing before decrementing lets the unsigned index run down to 0, from the most significant
    // digit, without wrapping.
    for (std::size_t i = a.digits.size(); i-- > 0;) {
      if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i];
    }
    return true;
  }
};

// The largest value below 2^64 for which `fits` holds, found bit by bit; `fits` holds for
// 0 and for every value below one it holds for.
template <typename Fits>
std::uint64_t largest(Fits fits) {
  std::uint64_t found = 0;
  // Each bit, from the highest down, is kept if the value still fits. With a limit of 5, bit 2
  // gives 4 and stays, bit 1 gives 6 and is dropped, and bit 0 gives 5 and stays.
  for (int bit = 64; bit-- > 0;) {
    const std::uint64_t tried = found | (std::uint64_t{1} << bit);
    if (fits(big::of(tried))) found = tried;
  }
  return found;
}

nanosecond_count at_most_top(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(top) ? top
                                                 : static_cast<nanosecond_count>(value);
}

// round(sqrt(square / divisor)): the floor, then one up where the root is at least half
// a unit above it.
nanosecond_count rounded_root(const big& square, const big& divisor) {
  // Comparing r * r * divisor with the square avoids a division and its lost remainder. The
  // divisor must not be 0, or each r would fit.
  std::uint64_t root = largest([&](const big& r) { return r * r * divisor <= square; });
  const big odd = big::of(root) + big::of(root) + big::of(1);
  // This is root + 1/2 <= sqrt(square / divisor), squared and multiplied by 4 to stay in integers.
  // For the values {0, 1} the square is 2 and the divisor 8, so the floor is 0, and 1 * 1 * 8 <= 4
  // * 2 lifts the result to 1.
  if (odd * odd * divisor <= big::of(4) * square) ++root;
  return at_most_top(root);
}

struct exact_field {
  nanosecond_count mean, stddev, sample_stddev;
};

// Non-negative values only: sum of (n x - S)^2 = n (n sum x^2 - S^2).
exact_field reference(const std::vector<nanosecond_count>& values) {
  // The list must not be empty: with n = 0 each candidate for the mean would fit.
  const big n = big::of(values.size());
  big sum;
  for (const nanosecond_count value : values) {
    sum = sum + big::of(static_cast<std::uint64_t>(value));
  }
  big spread;
  for (const nanosecond_count value : values) {
    const big scaled = n * big::of(static_cast<std::uint64_t>(value));
    // `big` has no sign, so the smaller is taken from the larger; the square is the same either
    // way.
    const big apart = scaled <= sum ? sum - scaled : scaled - sum;
    spread = spread + apart * apart;
  }
  // round(S / n), halves up: the largest m with 2 n m <= 2 S + n.
  const big twice_n = n + n;
  // For {0, 1} this is 1 + 1 + 2 = 4 and twice_n is 4, so m = 1 still fits and the mean 0.5 rounds
  // to 1.
  const big rounding_up = sum + sum + n;
  const auto mean =
      at_most_top(largest([&](const big& m) { return m * twice_n <= rounding_up; }));
  // The spread is n^2 times the sum of squared deviations, so n^3 leaves the variance, and n^2 (n
  // - 1) the sample variance.
  const big n_cubed = n * n * n;
  const big sample_divisor = n * n * (n - big::of(1));
  // One value would make the sample divisor 0, so the root is not computed then and the deviation
  // is 0.
  return {mean, rounded_root(spread, n_cubed),
          values.size() < 2 ? 0 : rounded_root(spread, sample_divisor)};
}

struct exactness_case {
  const char* name;
  friend void PrintTo(const exactness_case& c, std::ostream* os) { *os << c.name; }
  std::vector<nanosecond_count> values;
};

std::vector<nanosecond_count> uniform(std::uint64_t seed, int count, nanosecond_count low,
                                      nanosecond_count high) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<nanosecond_count> value(low, high);
  std::vector<nanosecond_count> values;
  for (int i = 0; i < count; ++i) values.push_back(value(random));
  return values;
}

class SummaryExactness : public testing::TestWithParam<exactness_case> {};

// The values as wall times, and in user time beside a system time of 0.
TEST_P(SummaryExactness, MatchesTheBigIntegerReference) {
  const std::vector<nanosecond_count>& values = GetParam().values;
  std::vector<cpu_times> intervals;
  // With a system time of 0 the processor time equals the wall time, so one reference serves for
  // the wall, user and cpu_ results.
  for (const nanosecond_count value : values) intervals.push_back({value, value, 0});
  const timer_stats::summary summary = summary_of(intervals);
  const exact_field expected = reference(values);
  const cpu_times both{expected.mean, expected.mean, 0};
  EXPECT_EQ(summary.mean(), both);
  EXPECT_EQ(summary.stddev(), (cpu_times{expected.stddev, expected.stddev, 0}));
  EXPECT_EQ(summary.sample_stddev(),
            (cpu_times{expected.sample_stddev, expected.sample_stddev, 0}));
  EXPECT_EQ(summary.cpu_mean().count(), expected.mean);
  EXPECT_EQ(summary.cpu_stddev().count(), expected.stddev);
}

const exactness_case exactness_cases[] = {
    {"PairsBeyond1e18", uniform(8, 2, 1'300'000'000'000'000'000, top)},
    {"FewBeyond1e18", uniform(9, 5, 1'300'000'000'000'000'000, top)},
    {"ManyBeyond1e18", uniform(10, 400, 1'300'000'000'000'000'000, top)},
    {"NarrowNearTheTop", uniform(11, 50, top - 1'000, top)},
    {"WholeRange", uniform(12, 300, 0, top)},
    {"HalfwayDeviation", {0, 1}},
    {"OneValue", {top}},
    {"BothEnds", {0, top}},
};

INSTANTIATE_TEST_SUITE_P(Data, SummaryExactness, testing::ValuesIn(exactness_cases),
                         [](const auto& info) { return info.param.name; });

// Many random draws, each checked against the reference.
TEST(SummaryExactness, HoldsForFourHundredDraws) {
  // The seed also sets the size, 2 + seed % 7, so the draws hold from 2 to 8 values.
  for (std::uint64_t seed = 100; seed < 500; ++seed) {
    const std::vector<nanosecond_count> values =
        uniform(seed, 2 + static_cast<int>(seed % 7), 1'300'000'000'000'000'000, top);
    std::vector<cpu_times> intervals;
    for (const nanosecond_count value : values) intervals.push_back({value, -1, -1});
    const timer_stats::summary summary = summary_of(intervals);
    const exact_field expected = reference(values);
    // ASSERT ends the test at the first draw that differs, and the seed printed with it is enough
    // to repeat that draw.
    ASSERT_EQ(summary.stddev().wall, expected.stddev) << seed;
    ASSERT_EQ(summary.sample_stddev().wall, expected.sample_stddev) << seed;
    ASSERT_EQ(summary.mean().wall, expected.mean) << seed;
  }
}

}  // namespace
