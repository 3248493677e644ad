// The report language: format() and the default report of a cpu_times on a stream.
#ifndef TARKEL_TIMER_FORMAT_HPP
#define TARKEL_TIMER_FORMAT_HPP

#include <iosfwd>
#include <locale>
#include <string>
#include <string_view>

#include "tarkel/cpu_times.hpp"
#include "tarkel/timer_config.hpp"

namespace tarkel::timer {

// The decimal places used where none are given, or where a negative count is given.
inline constexpr short default_decimal_places = 6;

// The report that the default format gives, as in
// " 1.234568s wall, 0.987654s user + 0.012346s system = 1.000000s CPU (81.0%)\n".
// A constant, so that it is ready before any static initialiser runs.
inline constexpr char default_format[] =
    " %ws wall, %us user + %ss system = %ts CPU (%p%)\n";

// Renders `times` as text under the report language. In `format`, read up to its first
// NUL byte, each directive stands for a number:
//
//   %w  wall seconds           %t  user + system seconds
//   %u  user seconds           %p  %t as a percentage of %w, with one decimal place,
//   %s  system seconds             or "n/a" when either is under one millisecond
//
// Every other byte, including a '%' that starts no directive, is copied as it is.
// Seconds are fixed-point with `places` decimals (above 9 means 9, negative means 6),
// rounded from the double nearest to them, in the global locale. Any record formats,
// -1 fields included. Throws only what the standard library throws when memory runs
// out, or what a number facet of the global locale throws, and then returns no text.
//
// Each call copies the global locale, as std::locale() does, and so sees every earlier
// std::locale::global. Where the global locale is not the classic one, the copy takes
// the standard library's global locale lock: a caller on many threads at once passes a
// locale of its own instead.
TARKEL_TIMER_API std::string format(const cpu_times& times, short places,
                                    const std::string& format);

// The same in `locale`, whose number facets' exceptions it passes on; it takes no lock,
// so a thread can keep one, such as a copy of std::locale() made once, for all its
// reports.
TARKEL_TIMER_API std::string format(const cpu_times& times, short places,
                                    const std::string& format, const std::locale& locale);

// The same as the first, with default_format.
TARKEL_TIMER_API std::string format(const cpu_times& times,
                                    short places = default_decimal_places);

// The same, with default_decimal_places: `format(times, "%w s\n")`.
inline std::string format(const cpu_times& times, const std::string& format) {
  return timer::format(times, default_decimal_places, format);
}

// Writes the report that `format(times, places, std::string(format))` returns into
// [begin, end), for a writer that has a buffer of its own, such as a formatting
// library's, and returns the end of the report; where it does not fit, writes nothing
// and returns nullptr. It allocates nothing for a report of up to 256 bytes from a
// format of up to 128. Pass default_format for the default report. Throws what
// format() throws, and then writes nothing.
TARKEL_TIMER_API char* format_into(char* begin, char* end, const cpu_times& times,
                                   short places, std::string_view format);

// Writes the default report, without its line end, as auto_cpu_timer::report() writes
// a report: in one write, in the stream's locale, reading its flags, precision and fill
// without changing them; a width pads the first item and is then 0. So
// `std::cout << timer.elapsed() << '\n'` prints the default line.
TARKEL_TIMER_API std::ostream& operator<<(std::ostream& stream, const cpu_times& times);

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_FORMAT_HPP
