// Digits of the report's numbers: nanosecond counts as seconds, and doubles, at 0 to 9
// decimal places, rounded as printf's "%.*f" rounds the double nearest to them, written
// in the classic locale's digits. Pure functions of their arguments.
#ifndef TARKEL_TIMER_SRC_DECIMAL_HPP
#define TARKEL_TIMER_SRC_DECIMAL_HPP

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarkel::timer::detail {

inline constexpr std::uint64_t powers_of_ten[10] = {
    1,       10,        100,        1'000,       10'000,
    100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

// One double operation, rounded once to a double. x87 arithmetic rounds to 64 bits of
// mantissa, then again to 53 when stored, and the two roundings can differ from one; so
// there the FPU is set to round to 53 bits around the operation, whose operands and
// result pass through memory so that it stays between the settings.
#if defined(__i386__) && !defined(__SSE2_MATH__)
template <typename Operation>
double rounded_once(double a, double b, Operation operation) {
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const unsigned short doubles = static_cast<unsigned short>((saved & ~0x300u) | 0x200u);
  volatile double left = a;
  volatile double right = b;
  __asm__ volatile("fldcw %0" : : "m"(doubles) : "memory");
  volatile double result = operation(left, right);
  __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
  return result;
}
#else
template <typename Operation>
double rounded_once(double a, double b, Operation operation) {
  return operation(a, b);
}
#endif

inline double divided(double dividend, double divisor) {
  return rounded_once(dividend, divisor, [](double a, double b) { return a / b; });
}

inline double multiplied(double a, double b) {
  return rounded_once(a, b, [](double x, double y) { return x * y; });
}

// Whether a value cut to `kept` with `rest` left over, where `half` is half of what was
// cut, rounds up: above the half, or on it with `kept` odd (ties to even).
inline bool rounds_up(std::uint64_t rest, std::uint64_t half, std::uint64_t kept) {
  return rest > half || (rest == half && (kept & 1) != 0);
}

// The double nearest to `magnitude`, ties to even, in integers: the conversion rounds
// once on every target.
inline double nearest_double(std::uint64_t magnitude) {
  constexpr int mantissa_bits = 53;
  const int bits = 64 - __builtin_clzll(magnitude | 1);
  if (bits <= mantissa_bits) return static_cast<double>(magnitude);
  const int shift = bits - mantissa_bits;
  std::uint64_t kept = magnitude >> shift;
  const std::uint64_t rest = magnitude & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rounds_up(rest, half, kept)) ++kept;
  return static_cast<double>(kept) * static_cast<double>(std::uint64_t{1} << shift);
}

inline std::uint64_t magnitude_of(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

inline double nearest_double(std::int64_t value) {
  const double magnitude = nearest_double(magnitude_of(value));
  return value < 0 ? -magnitude : magnitude;
}

inline double seconds_of(double nanoseconds) { return divided(nanoseconds, 1e9); }

// A number rounded to some places: whole units, and the decimals as an integer.
struct decimal {
  std::uint64_t whole;
  std::uint64_t decimals;
};

// `value`'s exact binary value rounded to `places` decimals, ties to even, as printf's
// "%.*f" rounds it. For values below 2^52 whose fraction, scaled by 10^places, fits 64
// bits: from 2^22 up at any places, from 2^-7 up at one place.
inline decimal rounded_decimal(double value, int places) {
  assert(places >= 0 && places <= 9);
  assert(value < 0x1p52 && value >= (places <= 1 ? 0x1p-7 : 0x1p22));
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int shift = 1075 - static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t mantissa =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const std::uint64_t scale = powers_of_ten[places];
  decimal result{mantissa >> shift, 0};
  const std::uint64_t scaled = (mantissa & ((std::uint64_t{1} << shift) - 1)) * scale;
  result.decimals = scaled >> shift;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t last_digit = places == 0 ? result.whole : result.decimals;
  if (rounds_up(rest, half, last_digit)) {
    if (++result.decimals == scale) {
      result.decimals = 0;
      ++result.whole;
    }
  }
  return result;
}

// "000" to "999", four bytes apart, so that each is one word's load and store.
inline constexpr auto digit_triples = [] {
  std::array<char, 4000> triples{};
  for (std::size_t n = 0; n < 1000; ++n) {
    triples[4 * n] = static_cast<char>('0' + n / 100);
    triples[4 * n + 1] = static_cast<char>('0' + n / 10 % 10);
    triples[4 * n + 2] = static_cast<char>('0' + n % 10);
  }
  return triples;
}();

// Writes the first `places`, 1 to 9, of the nine digits of `billionths`, below 10^9,
// three at a time from the left: a word's store for each group, one byte beyond it.
inline void write_decimals(char* out, std::uint32_t billionths, int places) {
  std::memcpy(out, &digit_triples[std::size_t{4} * (billionths / 1'000'000)], 4);
  if (places <= 3) return;
  const std::uint32_t below_million = billionths % 1'000'000;
  std::memcpy(out + 3, &digit_triples[std::size_t{4} * (below_million / 1000)], 4);
  if (places <= 6) return;
  std::memcpy(out + 6, &digit_triples[std::size_t{4} * (below_million % 1000)], 4);
}

// The most bytes write_fixed() touches: 20 digits, a point and 9 decimals, and the
// byte beyond them that a word's store may write.
inline constexpr std::size_t decimal_room = 31;

inline constexpr std::uint32_t nanoseconds_per_second = 1'000'000'000;

// Writes `whole` and, at places above 0, a point and the first `places` of the nine
// digits of `billionths`, below 10^9: the decimals come out whole, from the table, at
// any places. Returns the end; may write a byte beyond it, within decimal_room.
inline char* write_fixed(char* out, std::uint64_t whole, std::uint32_t billionths,
                         int places) {
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);  // most reports' seconds
  } else {
    out = std::to_chars(out, out + 20, whole).ptr;
  }
  if (places == 0) return out;
  *out = '.';
  write_decimals(out + 1, billionths, places);
  return out + 1 + places;
}

// write_fixed() for whole seconds below 1000, with `point` for the decimal point: a
// straight line of table reads. Writes up to 3 bytes beyond the end.
inline char* write_short_fixed(char* out, std::uint32_t whole, std::uint32_t billionths,
                               int places, char point) {
  assert(whole < 1000);
  const int digits = 1 + (whole >= 10) + (whole >= 100);
  std::memcpy(out, &digit_triples[4 * whole + 3 - static_cast<unsigned>(digits)], 4);
  out += digits;
  if (places == 0) return out;
  *out = point;
  write_decimals(out + 1, billionths, places);
  return out + 1 + places;
}

// `number`'s decimals as billionths.
inline std::uint32_t billionths_of(decimal number, int places) {
  return static_cast<std::uint32_t>(number.decimals * powers_of_ten[9 - places]);
}

// Whether the double nearest to `magnitude` / 10^9, which lies on a tie of two roundings,
// is above the exact quotient, or on it with an odd rounding down to even out.
inline bool tie_rounds_up(std::uint64_t magnitude, std::uint64_t units_below) {
  const double value = seconds_of(static_cast<double>(magnitude));
  const double error = std::fma(value, 1e9, -static_cast<double>(magnitude));
  return error > 0 || (error == 0 && units_below % 2 == 1);
}

// Writes `value` with `places` decimals, 0 to 9, within rounded_decimal()'s range.
inline char* write_rounded(char* out, double value, int places) {
  const decimal number = rounded_decimal(value, places);
  return write_fixed(out, number.whole, billionths_of(number, places), places);
}

// n / 10^k for n below 2^30 and k from 0 to 9, as a multiplication and a shift: a
// division by a divisor known only at run time costs several times as much. With
// shift = 30 + ceil(log2 10^k) and multiplier = ceil(2^shift / 10^k), the error of the
// multiplier, below 10^k, is at most 2^(shift - 30), and the quotient is exact.
struct reciprocal {
  std::uint32_t multiplier;
  int shift;
};

inline constexpr auto reciprocals_of_powers = [] {
  std::array<reciprocal, 10> reciprocals{};
  for (std::size_t k = 0; k < reciprocals.size(); ++k) {
    const std::uint64_t power = powers_of_ten[k];
    int bits = 0;  // ceil(log2 power)
    while ((std::uint64_t{1} << bits) < power) ++bits;
    const int shift = 30 + bits;
    const std::uint64_t multiplier = ((std::uint64_t{1} << shift) + power - 1) / power;
    reciprocals[k] = {static_cast<std::uint32_t>(multiplier), shift};
  }
  return reciprocals;
}();

inline std::uint32_t divided_by_power(std::uint32_t n, int k) {
  assert(n < (std::uint32_t{1} << 30));
  const reciprocal& r = reciprocals_of_powers[static_cast<std::size_t>(k)];
  return static_cast<std::uint32_t>(std::uint64_t{n} * r.multiplier >> r.shift);
}

// From 2^22 seconds on, the nearest double's quotient by 10^9 is printed, rounded once.
inline constexpr std::uint64_t far_seconds =
    (std::uint64_t{1} << 22) * nanoseconds_per_second;

[[gnu::noinline]] inline char* write_far_seconds(char* out, std::uint64_t magnitude,
                                                 int places) {
  return write_rounded(out, seconds_of(nearest_double(magnitude)), places);
}

// Seconds below far_seconds cut at some places: the whole seconds, the decimals kept as
// billionths, and twice the billionths cut off, against the unit of the last place.
struct cut_seconds {
  std::uint64_t whole;
  std::uint32_t billionths;
  std::uint32_t twice_rest;
  std::uint32_t unit;
};

inline cut_seconds cut_at(std::uint64_t magnitude, int places) {
  const std::uint64_t whole = magnitude / nanoseconds_per_second;
  const auto nanoseconds =
      static_cast<std::uint32_t>(magnitude - whole * nanoseconds_per_second);
  const int cut = 9 - places;
  const auto unit = static_cast<std::uint32_t>(powers_of_ten[cut]);
  const std::uint32_t billionths = divided_by_power(nanoseconds, cut) * unit;
  return {whole, billionths, 2 * (nanoseconds - billionths), unit};
}

// The cut seconds, a unit of the last place up where `up`.
inline cut_seconds rounded(cut_seconds seconds, bool up) {
  if (up && (seconds.billionths += seconds.unit) == nanoseconds_per_second) {
    ++seconds.whole;
    seconds.billionths = 0;
  }
  return seconds;
}

// Writes `magnitude` nanoseconds as seconds with `places` decimals, 0 to 9, as printing
// the double nearest to their quotient gives them. Up to 2^22 seconds, the double is
// within half a nanosecond of the exact quotient, so the integers decide but at an exact
// tie, where the double's side of it does.
inline char* write_seconds(char* out, std::uint64_t magnitude, int places) {
  if (magnitude >= far_seconds) return write_far_seconds(out, magnitude, places);
  const cut_seconds seconds = cut_at(magnitude, places);
  bool up = seconds.twice_rest > seconds.unit;
  if (seconds.twice_rest == seconds.unit) {
    const std::uint64_t units_below =
        places == 0 ? seconds.whole : seconds.billionths / seconds.unit;
    up = tie_rounds_up(magnitude, units_below);
  }
  const cut_seconds written = rounded(seconds, up);
  return write_fixed(out, written.whole, written.billionths, places);
}

// write_seconds() with `point` for the decimal point, where the seconds are below
// `whole_below`, at most 1000, and the decimals on no exact tie: the common case, which
// calls nothing and so saves no registers. Elsewhere it writes nothing and returns
// null.
inline char* write_plain_seconds(char* out, std::uint64_t magnitude, int places,
                                 char point, std::uint64_t whole_below) {
  if (magnitude >= far_seconds) return nullptr;
  const cut_seconds seconds = cut_at(magnitude, places);
  if (seconds.twice_rest == seconds.unit) return nullptr;
  const cut_seconds written = rounded(seconds, seconds.twice_rest > seconds.unit);
  if (written.whole >= whole_below) return nullptr;
  return write_short_fixed(out, static_cast<std::uint32_t>(written.whole),
                           written.billionths, places, point);
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_DECIMAL_HPP
