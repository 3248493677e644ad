// timer_stats' numbers: exact sums in wide integers, the rounded statistics taken from
// them, and the buckets of a log-linear histogram for the percentiles.
#ifndef TARKEL_TIMER_SRC_STATS_NUMBERS_HPP
#define TARKEL_TIMER_SRC_STATS_NUMBERS_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "decimal.hpp"
#include "interval.hpp"
#include "tarkel/cpu_times.hpp"

namespace tarkel::timer::detail {

// An unsigned integer of N 64-bit words, the least significant first, in the width that
// keeps every sum and product here exact.
template <std::size_t N>
struct wide {
  std::uint64_t word[N];
};

// Adds `value`, shifted up by `at` words, modulo 2^(64 N).
template <std::size_t N, std::size_t M>
void add_at(wide<N>& sum, std::size_t at, const wide<M>& value) {
  std::uint64_t carry = 0;
  for (std::size_t i = at; i < N; ++i) {
    const std::uint64_t addend = i - at < M ? value.word[i - at] : 0;
    const std::uint64_t partial = sum.word[i] + addend;
    const std::uint64_t next = partial + carry;
    carry = (partial < addend) | (next < partial);
    sum.word[i] = next;
  }
}

// In one multiplication where the target has a 128-bit type, otherwise in 32-bit
// halves.
inline wide<2> product(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 double_word;
  const double_word whole = static_cast<double_word>(a) * b;
  return {{static_cast<std::uint64_t>(whole), static_cast<std::uint64_t>(whole >> 64)}};
#else
  constexpr std::uint64_t low_half = 0xffff'ffff;
  const std::uint64_t low = (a & low_half) * (b & low_half);
  const std::uint64_t cross_a = (a >> 32) * (b & low_half);
  const std::uint64_t cross_b = (a & low_half) * (b >> 32);
  const std::uint64_t middle = (low >> 32) + (cross_a & low_half) + (cross_b & low_half);
  return {{(middle << 32) | (low & low_half),
           (a >> 32) * (b >> 32) + (cross_a >> 32) + (cross_b >> 32) + (middle >> 32)}};
#endif
}

template <std::size_t N, std::size_t M>
wide<N + M> product(const wide<N>& a, const wide<M>& b) {
  wide<N + M> result{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < M; ++j)
      add_at(result, i + j, product(a.word[i], b.word[j]));
  }
  return result;
}

// `a` - `b`, modulo 2^(64 N).
template <std::size_t N>
wide<N> difference(const wide<N>& a, const wide<N>& b) {
  wide<N> negated;
  for (std::size_t i = 0; i < N; ++i) negated.word[i] = ~b.word[i];
  wide<N> result = a;
  add_at(result, 0, negated);
  add_at(result, 0, wide<1>{{1}});
  return result;
}

template <std::size_t N>
bool at_most(const wide<N>& a, const wide<N>& b) {
  for (std::size_t i = N; i-- > 0;) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
  }
  return true;
}

template <std::size_t N, std::size_t M>
wide<M> widened(const wide<N>& number) {
  static_assert(N <= M);
  wide<M> result{};
  for (std::size_t i = 0; i < N; ++i) result.word[i] = number.word[i];
  return result;
}

template <std::size_t N>
long double value_of(const wide<N>& number) {
  long double value = 0;
  for (std::size_t i = N; i-- > 0;) value = value * 0x1p64L + number.word[i];
  return value;
}

// The nearest integer to sqrt(`square` / `divisor`), halves up, at most 2^63 - 1: the
// largest k with (2k - 1)^2 * divisor <= 4 * square, found from a floating estimate
// and corrected exactly.
inline nanosecond_count rounded_root(const wide<4>& square, const wide<2>& divisor) {
  wide<5> four_square = widened<4, 5>(square);
  add_at(four_square, 0, four_square);
  add_at(four_square, 0, four_square);
  const auto fits = [&](std::uint64_t k) {
    if (k == 0) return true;
    const std::uint64_t odd = 2 * k - 1;
    return at_most(widened<4, 5>(product(product(odd, odd), divisor)), four_square);
  };
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  const long double estimate = std::sqrt(value_of(square) / value_of(divisor));
  std::uint64_t k = estimate >= 0x1p63L ? limit : static_cast<std::uint64_t>(estimate);
  while (k > 0 && !fits(k)) --k;
  while (k < limit && fits(k + 1)) ++k;
  if (k >= limit) return std::numeric_limits<nanosecond_count>::max();
  return static_cast<nanosecond_count>(k);
}

// `dividend` / `divisor` rounded to the nearest integer, halves up, for a quotient
// that fits in 64 bits.
inline std::uint64_t rounded_quotient(const wide<2>& dividend, std::uint64_t divisor) {
  std::uint64_t remainder = dividend.word[1];
  std::uint64_t quotient = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carried = remainder >> 63 != 0;
    remainder = remainder << 1 | (dividend.word[0] >> bit & 1);
    quotient <<= 1;
    if (carried || remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  return quotient + (remainder >= divisor - remainder ? 1 : 0);
}

// One field's values: their extremes, their sum in two's complement and the sum of
// their squares. Never more than 2^64 values of 2^63 at most: the sum of squares stays
// below 2^190, and the deviation's numerator below 2^254.
struct field_sums {
  nanosecond_count min = std::numeric_limits<nanosecond_count>::max();
  nanosecond_count max = std::numeric_limits<nanosecond_count>::min();
  wide<2> sum{};
  wide<3> squares{};

  void add(nanosecond_count value) {
    min = std::min(min, value);
    max = std::max(max, value);
    const std::uint64_t sign_words = value < 0 ? ~std::uint64_t{0} : 0;
    add_at(sum, 0, wide<2>{{static_cast<std::uint64_t>(value), sign_words}});
    const std::uint64_t magnitude = magnitude_of(value);
    add_at(squares, 0, product(magnitude, magnitude));
  }

  void merge(const field_sums& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    add_at(sum, 0, other.sum);
    add_at(squares, 0, other.squares);
  }

  nanosecond_count total() const { return static_cast<nanosecond_count>(sum.word[0]); }

  wide<2> sum_magnitude() const {
    return sum.word[1] >> 63 != 0 ? difference(wide<2>{}, sum) : sum;
  }

  nanosecond_count mean(std::uint64_t count) const {
    const std::uint64_t quotient = rounded_quotient(sum_magnitude(), count);
    const bool negative = sum.word[1] >> 63 != 0;
    return static_cast<nanosecond_count>(negative ? 0 - quotient : quotient);
  }

  // n * (sum of squares) - sum^2: n^2 times the population variance.
  wide<4> spread(std::uint64_t count) const {
    const wide<2> magnitude = sum_magnitude();
    return difference(product(wide<1>{{count}}, squares), product(magnitude, magnitude));
  }

  nanosecond_count stddev(std::uint64_t count) const {
    return rounded_root(spread(count), product(count, count));
  }

  // With n - 1 in place of n, for a sample of a larger population; 0 for one value.
  nanosecond_count sample_stddev(std::uint64_t count) const {
    if (count < 2) return 0;
    return rounded_root(spread(count), product(count, count - 1));
  }
};

// The histogram's buckets: every value below 64 has one of its own, and each power of
// two above is cut into 64 equal buckets, so that a bucket's middle is within 1/128 of
// any value in it. A value below 0 counts as 0.
constexpr unsigned sub_buckets = 64;
constexpr unsigned sub_bucket_bits = 6;
constexpr unsigned chunk_count = 58;  // the values below 64, and 2^6 up to 2^63

struct bucket {
  unsigned chunk;
  unsigned slot;
};

inline bucket bucket_of(nanosecond_count value) {
  if (value < static_cast<nanosecond_count>(sub_buckets)) {
    return {0, value < 0 ? 0 : static_cast<unsigned>(value)};
  }
  const auto bits = static_cast<std::uint64_t>(value);
  const unsigned exponent = 63 - static_cast<unsigned>(__builtin_clzll(bits));
  const unsigned shift = exponent - sub_bucket_bits;
  return {exponent - (sub_bucket_bits - 1),
          static_cast<unsigned>(bits >> shift) & (sub_buckets - 1)};
}

// The middle of a bucket, rounded down.
inline nanosecond_count middle_of(bucket b) {
  if (b.chunk == 0) return b.slot;
  const unsigned shift = b.chunk - 1;
  const std::uint64_t low = std::uint64_t{sub_buckets + b.slot} << shift;
  const std::uint64_t width = std::uint64_t{1} << shift;
  return static_cast<nanosecond_count>(low + (width - 1) / 2);
}

struct chunk {
  std::uint64_t count[sub_buckets];
};

// The fields kept of each interval: its three, and its processor time, user + system,
// whose statistics are not those of the two fields added.
enum field_index { wall_field, user_field, system_field, cpu_field, field_count };

// User + system, held at the ends of the range where the sum passes them.
inline nanosecond_count processor_time_of(const cpu_times& interval) {
  nanosecond_count sum = 0;
  if (!__builtin_add_overflow(interval.user, interval.system, &sum)) return sum;
  return interval.user < 0 ? std::numeric_limits<nanosecond_count>::min()
                           : std::numeric_limits<nanosecond_count>::max();
}

// The statistics' sums over many intervals, without the histogram.
struct sums {
  std::uint64_t count = 0;
  std::uint64_t cpu_time_count = 0;
  field_sums field[field_count];

  void merge(const sums& other) {
    count += other.count;
    cpu_time_count += other.cpu_time_count;
    for (int f = 0; f < field_count; ++f) field[f].merge(other.field[f]);
  }
};

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_STATS_NUMBERS_HPP
