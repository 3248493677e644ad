// The report language: a format's literal bytes and its five directives, read at
// compile time for the default format and at each report for any other.
#ifndef TARKEL_TIMER_SRC_REPORT_LANGUAGE_HPP
#define TARKEL_TIMER_SRC_REPORT_LANGUAGE_HPP

#include <array>
#include <cstddef>
#include <string_view>

#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {

// The places a report uses for `places` as given: above 9 is 9, negative the default.
constexpr int normalised_places(short places) {
  if (places > 9) return 9;
  if (places < 0) return default_decimal_places;
  return places;
}

// The five directives, named once, and none: a format's last literals end it.
enum class directive : unsigned char { none, wall, user, system, total, percentage };

constexpr directive directive_named(char letter) {
  switch (letter) {
    case 'w':
      return directive::wall;
    case 'u':
      return directive::user;
    case 's':
      return directive::system;
    case 't':
      return directive::total;
    case 'p':
      return directive::percentage;
    default:
      return directive::none;
  }
}

// A format read up to its next directive: the literal bytes before it, and the
// directive, or none at the format's end. Plain values, which a loop keeps in
// registers.
struct segment {
  std::string_view literals;
  directive item;
};

// The first '%' in `text` from `from` on, or npos: found with memchr when the library
// runs, and by a plain loop when it is compiled, as g++'s sanitizers keep find() out of
// constant expressions.
constexpr std::size_t find_percent(std::string_view text, std::size_t from) {
  if (!__builtin_is_constant_evaluated()) return text.find('%', from);
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == '%') return at;
  }
  return std::string_view::npos;
}

// Takes the next segment off the front of `rest`.
constexpr segment next_segment(std::string_view& rest) {
  for (std::size_t at = find_percent(rest, 0);
       at != std::string_view::npos && at + 1 < rest.size();
       at = find_percent(rest, at + 1)) {
    if (const directive item = directive_named(rest[at + 1]); item != directive::none) {
      const segment next{std::string_view(rest.data(), at), item};
      rest.remove_prefix(at + 2);
      return next;
    }
  }
  const segment last{rest, directive::none};
  rest = std::string_view();
  return last;
}

constexpr std::size_t segment_count(std::string_view format) {
  std::size_t count = 0;
  while (!format.empty()) {
    next_segment(format);
    ++count;
  }
  return count;
}

// The default format read once, when the library is compiled.
inline constexpr auto default_segments = [] {
  std::array<segment, segment_count(default_format)> segments{};
  std::string_view rest(default_format);
  for (segment& next : segments) next = next_segment(rest);
  return segments;
}();

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_REPORT_LANGUAGE_HPP
