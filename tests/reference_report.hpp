// The report language written as plainly as it reads, for differential tests: every
// literal byte and every number is a formatted insertion of its own, under fixed
// notation and the report's precision, with the stream's flags and precision put back
// afterwards. The library must leave the same text and the same stream behind.
#ifndef TARKEL_TESTS_REFERENCE_REPORT_HPP
#define TARKEL_TESTS_REFERENCE_REPORT_HPP

#include <ostream>
#include <sstream>
#include <string>

#include "tarkel/timer.hpp"

namespace tarkel_test {

inline void reference_report(const tarkel::timer::cpu_times& times, std::ostream& stream,
                             const std::string& format, short places) {
  const int used = places > 9 ? 9 : places < 0 ? 6 : places;
  __extension__ const __int128 total = static_cast<__int128>(times.user) + times.system;
  const double wall_seconds = static_cast<double>(times.wall) / 1e9;
  const double total_seconds = static_cast<double>(total) / 1e9;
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

// What format() must return: the reference into a fresh string stream.
inline std::string reference_format(const tarkel::timer::cpu_times& times, short places,
                                    const std::string& format) {
  std::stringstream text;
  text.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  reference_report(times, text, format, places);
  return text.str();
}

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_REFERENCE_REPORT_HPP
