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

// Writes the `Count` digits of `number`, below 10^Count, three at a time, from the
// left. A group of three is one word's store, one byte beyond the digits.
template <int Count>
char* write_digits(char* out, std::uint64_t number) {
  if constexpr (Count > 3) {
    out = write_digits<Count - 3>(out, number / 1000);
    number %= 1000;
  }
  const std::size_t triple = 4 * static_cast<std::size_t>(number);
  if constexpr (Count >= 3) {
    std::memcpy(out, &digit_triples[triple], 4);
    return out + 3;
  } else {
    std::memcpy(out, &digit_triples[triple + 3 - Count], Count);
    return out + Count;
  }
}

// The most bytes write_decimal() touches: 20 digits, a point and 9 decimals, and the
// byte beyond them that a word's store may write.
inline constexpr std::size_t decimal_room = 31;

// Writes the number with `Places` decimals. Returns the end; may write a byte beyond
// it, within decimal_room.
template <int Places>
char* write_decimal(char* out, decimal number) {
  if (number.whole < 10) {
    *out++ = static_cast<char>('0' + number.whole);  // most reports' seconds
  } else {
    out = std::to_chars(out, out + 20, number.whole).ptr;
  }
  if constexpr (Places == 0) {
    return out;
  } else {
    *out = '.';
    return write_digits<Places>(out + 1, number.decimals);
  }
}

// Whether the double nearest to `magnitude` / 10^9, which lies on a tie of two roundings,
// is above the exact quotient, or on it with an odd rounding down to even out.
inline bool tie_rounds_up(std::uint64_t magnitude, std::uint64_t units_below) {
  const double value = seconds_of(static_cast<double>(magnitude));
  const double error = std::fma(value, 1e9, -static_cast<double>(magnitude));
  return error > 0 || (error == 0 && units_below % 2 == 1);
}

// `magnitude` / 10^9 at `Places` decimals, as printing the double nearest to that
// quotient gives it. Up to 2^22 seconds, the double is within half a nanosecond of the
// exact quotient, so the integers decide but at an exact tie, where the double's side
// of it does. Beyond, the double is the nearest double's quotient by 10^9, rounded
// once. A constant divisor is a multiplication.
template <int Places>
decimal seconds_at(std::uint64_t magnitude) {
  constexpr std::uint64_t exact_below = (std::uint64_t{1} << 22) * 1'000'000'000;
  if (magnitude >= exact_below) {
    return rounded_decimal(seconds_of(nearest_double(magnitude)), Places);
  }
  constexpr std::uint64_t unit = powers_of_ten[9 - Places];
  std::uint64_t units = magnitude / unit;
  const std::uint64_t rest = magnitude % unit;
  if (rest * 2 > unit || (rest * 2 == unit && tie_rounds_up(magnitude, units))) ++units;
  return {units / powers_of_ten[Places], units % powers_of_ten[Places]};
}

template <int Places>
char* write_seconds(char* out, std::uint64_t magnitude) {
  return write_decimal<Places>(out, seconds_at<Places>(magnitude));
}

template <int Places>
char* write_rounded(char* out, double value) {
  return write_decimal<Places>(out, rounded_decimal(value, Places));
}

// Writes `magnitude` nanoseconds as seconds with `places` decimals, 0 to 9.
inline char* write_seconds(char* out, std::uint64_t magnitude, int places) {
  static constexpr char* (*at_places[])(char*, std::uint64_t) = {
      write_seconds<0>, write_seconds<1>, write_seconds<2>, write_seconds<3>,
      write_seconds<4>, write_seconds<5>, write_seconds<6>, write_seconds<7>,
      write_seconds<8>, write_seconds<9>};
  return at_places[places](out, magnitude);
}

// Writes `value` with `places` decimals, 0 to 9, within rounded_decimal()'s range.
inline char* write_rounded(char* out, double value, int places) {
  static constexpr char* (*at_places[])(char*, double) = {
      write_rounded<0>, write_rounded<1>, write_rounded<2>, write_rounded<3>,
      write_rounded<4>, write_rounded<5>, write_rounded<6>, write_rounded<7>,
      write_rounded<8>, write_rounded<9>};
  return at_places[places](out, value);
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_DECIMAL_HPP
