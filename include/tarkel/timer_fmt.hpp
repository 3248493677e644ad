// {fmt} formatters for cpu_times, timer_stats and timer_stats::summary, and
// std::formatter ones where the standard library has <format>. Header-only: the
// libraries do not use {fmt}; a program that includes this header needs it.
#ifndef TARKEL_TIMER_TIMER_FMT_HPP
#define TARKEL_TIMER_TIMER_FMT_HPP

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "tarkel/cpu_times.hpp"
#include "tarkel/format.hpp"
#include "tarkel/timer_stats.hpp"

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_format)
#include <format>
#endif

// With this header, spdlog and fmt::format take the library's values as they are:
//
//   spdlog::info("parse:{}", timer.elapsed());         // the default report, 6 places
//   spdlog::info("parse:{:.3}", timer.elapsed());      // the same, 3 places
//   spdlog::info("parse {:%ws wall}", timer.elapsed()); // format(times, "%ws wall")
//   spdlog::info("cpu {:.2%ts, %p%}", timer.elapsed()); // format(times, 2, "%ts, %p%")
//   spdlog::info("{}", parse_stats);                   // the line of operator<<
//
// For a cpu_times, the format field is an optional `.N`, the decimal places, then an
// optional report-language format, read up to the closing brace; without a format, the
// default report without its line end. A '.' without digits is a fmt::format_error,
// found when the format string is compiled where {fmt} checks format strings then, and
// otherwise when it is used. A timer_stats or a summary takes no field: `{}` alone.
//
// The default report keeps its leading space, " 1.234568s wall, ...": `{}` gives the
// bytes of `<<` and of format(), so that a log line and a stream line of the same
// interval match, and a tool that reads reports reads both. Write "took{}" for one
// space, or give a format of your own, as in "took {:%ws}".
//
// The numbers are in the global locale, as format() writes them.

namespace tarkel::timer::detail {

// A cpu_times format field, as parsed: the places, and the report format, empty for the
// default report without its line end.
struct report_field {
  short places = default_decimal_places;
  std::string_view format;
};

// Parses [begin, end) up to its '}'; throws `Error` where a '.' has no digits.
template <typename Error, typename Iterator>
constexpr Iterator parse_report_field(Iterator begin, Iterator end, report_field& field) {
  Iterator at = begin;
  if (at != end && *at == '.') {
    ++at;
    if (at == end || *at < '0' || *at > '9') {
      throw Error("a '.' in a cpu_times format field needs the number of places");
    }
    int places = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
      places = std::min(places * 10 + (*at - '0'), 99);
    }
    field.places = static_cast<short>(places);
  }
  Iterator text_end = at;
  while (text_end != end && *text_end != '}') ++text_end;
  if (text_end != at) {
    field.format = std::string_view(&*at, static_cast<std::size_t>(text_end - at));
  }
  return text_end;
}

inline std::string report_for(const cpu_times& times, const report_field& field) {
  if (!field.format.empty())
    return format(times, field.places, std::string(field.format));
  std::string report = format(times, field.places);
  if (!report.empty() && report.back() == '\n') report.pop_back();
  return report;
}

// Throws `Error` unless the field is empty.
template <typename Error, typename Iterator>
constexpr Iterator parse_empty_spec(Iterator begin, Iterator end) {
  if (begin != end && *begin != '}') throw Error("timer_stats takes no format field");
  return begin;
}

template <typename Value>
std::string line_for(const Value& value) {
  std::ostringstream line;
  line << value;
  return line.str();
}

}  // namespace tarkel::timer::detail

template <>
struct fmt::formatter<tarkel::timer::cpu_times> {
  tarkel::timer::detail::report_field field;

  constexpr auto parse(fmt::format_parse_context& context) -> decltype(context.begin()) {
    return tarkel::timer::detail::parse_report_field<fmt::format_error>(
        context.begin(), context.end(), field);
  }
  template <typename Context>
  auto format(const tarkel::timer::cpu_times& times, Context& context) const
      -> decltype(context.out()) {
    const std::string report = tarkel::timer::detail::report_for(times, field);
    return std::copy(report.begin(), report.end(), context.out());
  }
};

namespace tarkel::timer::detail {
template <typename Value>
struct fmt_line_formatter {
  constexpr auto parse(fmt::format_parse_context& context) -> decltype(context.begin()) {
    return parse_empty_spec<fmt::format_error>(context.begin(), context.end());
  }
  template <typename Context>
  auto format(const Value& value, Context& context) const -> decltype(context.out()) {
    const std::string line = line_for(value);
    return std::copy(line.begin(), line.end(), context.out());
  }
};
}  // namespace tarkel::timer::detail

template <>
struct fmt::formatter<tarkel::timer::timer_stats>
    : tarkel::timer::detail::fmt_line_formatter<tarkel::timer::timer_stats> {};
template <>
struct fmt::formatter<tarkel::timer::timer_stats::summary>
    : tarkel::timer::detail::fmt_line_formatter<tarkel::timer::timer_stats::summary> {};

#if defined(__cpp_lib_format)
template <>
struct std::formatter<tarkel::timer::cpu_times> {
  tarkel::timer::detail::report_field field;

  constexpr auto parse(std::format_parse_context& context) {
    return tarkel::timer::detail::parse_report_field<std::format_error>(
        context.begin(), context.end(), field);
  }
  template <typename Context>
  auto format(const tarkel::timer::cpu_times& times, Context& context) const {
    const std::string report = tarkel::timer::detail::report_for(times, field);
    return std::copy(report.begin(), report.end(), context.out());
  }
};

namespace tarkel::timer::detail {
template <typename Value>
struct std_line_formatter {
  constexpr auto parse(std::format_parse_context& context) {
    return parse_empty_spec<std::format_error>(context.begin(), context.end());
  }
  template <typename Context>
  auto format(const Value& value, Context& context) const {
    const std::string line = line_for(value);
    return std::copy(line.begin(), line.end(), context.out());
  }
};
}  // namespace tarkel::timer::detail

template <>
struct std::formatter<tarkel::timer::timer_stats>
    : tarkel::timer::detail::std_line_formatter<tarkel::timer::timer_stats> {};
template <>
struct std::formatter<tarkel::timer::timer_stats::summary>
    : tarkel::timer::detail::std_line_formatter<tarkel::timer::timer_stats::summary> {};
#endif

#endif  // TARKEL_TIMER_TIMER_FMT_HPP
