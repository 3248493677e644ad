// The report language written as plainly as it reads, for differential tests: every
// literal byte and every number is a formatted insertion of its own, under fixed
// notation and the report's precision, with the stream's flags and precision put back
// afterwards. The library must leave the same text and the same stream behind.
#ifndef TARKEL_TESTS_REFERENCE_REPORT_HPP
#define TARKEL_TESTS_REFERENCE_REPORT_HPP

#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel_test {

// a + b rounded once to a double, though the sum may need 65 bits: where it leaves the
// 64-bit range, its magnitude fits 64 unsigned bits, but for the lowest sum, -2^64.
inline double exact_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return static_cast<double>(sum);
  const auto magnitude = [](std::int64_t n) {
    return n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  };
  const std::uint64_t total = magnitude(a) + magnitude(b);
  const double size = total == 0 ? 0x1p64 : static_cast<double>(total);
  return a < 0 ? -size : size;
}

inline void reference_report(const tarkel::timer::cpu_times& times, std::ostream& stream,
                             const std::string& format, short places) {
  const int used = places > 9 ? 9 : places < 0 ? 6 : places;
  // Rounding keeps order and 10^6 is a double: the threshold falls as on the exact sum.
  const double total = exact_sum(times.user, times.system);
  const double wall_seconds = static_cast<double>(times.wall) / 1e9;
  const double total_seconds = total / 1e9;
  const bool has_percentage = times.wall >= 1'000'000 && total >= 1'000'000;

  struct restore {
    std::ostream& stream;
    std::ios_base::fmtflags flags = stream.flags();
    std::streamsize precision = stream.precision();
    ~restore() {
      stream.flags(flags);
      stream.precision(precision);
    }
  } const guard{stream};
  stream.setf(std::ios_base::fixed, std::ios_base::floatfield);
  stream.precision(used);
  for (const char* at = format.c_str(); *at != '\0'; ++at) {
    const char next = at[1];
    if (*at != '%' || next == '\0' ||
        std::string("wustp").find(next) == std::string::npos) {
      stream << *at;
      continue;
    }
    ++at;
    if (next == 'w') stream << wall_seconds;
    if (next == 'u') stream << static_cast<double>(times.user) / 1e9;
    if (next == 's') stream << static_cast<double>(times.system) / 1e9;
    if (next == 't') stream << total_seconds;
    if (next == 'p') {
      stream.precision(1);
      if (has_percentage) {
        stream << total_seconds / wall_seconds * 100.0;
      } else {
        stream << "n/a";
      }
      stream.precision(used);
    }
  }
}

// What format() must return: the reference into a fresh string stream, imbued with
// `locale`.
inline std::string reference_format(const tarkel::timer::cpu_times& times, short places,
                                    const std::string& format,
                                    const std::locale& locale = std::locale()) {
  std::stringstream text;
  text.imbue(locale);
  text.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  reference_report(times, text, format, places);
  return text.str();
}

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_REFERENCE_REPORT_HPP
