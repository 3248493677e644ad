// {fmt} formatters for cpu_times, timer_stats and timer_stats::summary, and
// std::formatter ones where the standard library has <format>. Header-only: the
// libraries do not use {fmt}; a program that includes this header needs it.
#ifndef TARKEL_TIMER_TIMER_FMT_HPP
#define TARKEL_TIMER_TIMER_FMT_HPP

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tarkel/cpu_times.hpp"
#include "tarkel/format.hpp"
#include "tarkel/timer_stats.hpp"

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
// 1 where this header declares the std::formatter specialisations too: where the
// standard library has <format>, as libc++ 16 has under -fexperimental-library, which
// names no __cpp_lib_format.
#if defined(__cpp_lib_format) || (defined(_LIBCPP_VERSION) && __cplusplus >= 202002L && \
                                  !defined(_LIBCPP_HAS_NO_INCOMPLETE_FORMAT))
#define TARKEL_TIMER_HAS_STD_FORMATTERS 1
#include <format>
#else
#define TARKEL_TIMER_HAS_STD_FORMATTERS 0
#endif

// With this header, spdlog and fmt::format take the library's values as they are:
//
//   spdlog::info("parse:{}", timer.elapsed());         // the default report, 6 places
//   spdlog::info("parse:{:.3}", timer.elapsed());      // the same, 3 places
//   spdlog::info("parse {:%ws wall}", timer.elapsed()); // format(times, "%ws wall")
//   spdlog::info("cpu {:.2%ts, %p%}", timer.elapsed()); // format(times, 2, "%ts, %p%")
//   spdlog::info("{:>40}", timer.elapsed());           // the report, right in 40 columns
//   spdlog::info("{}", parse_stats);                   // the line of operator<<
//
// A cpu_times format field reads, in order, each part optional:
//
//   [[fill]align][width]['.' places][report format]
//
// Fill, alignment (<, > or ^) and width are {fmt}'s, and pad the whole report, left
// aligned by default: `{:*<30.3}`, `{:^60%ws wall}`. `.N` gives the decimal places. The
// report format is read up to the closing brace, and holds at least one directive (%w,
// %u, %s, %t or %p); without one, the default report without its line end. These are a
// fmt::format_error (std::format_error for std::format): a '.' without digits, a report
// format without a directive, as in `{:.3f}`, `{:d}`, `{:x}`, `{:+}` or `{:#}`, and a
// fill or width that {fmt} refuses for a string, such as `{:08}`. The error is found
// when the format string is compiled where the library checks format strings then
// (FMT_STRING, or C++20), and otherwise when it is used. A report format that starts
// with text that reads as a fill and an alignment, such as "->", needs an alignment
// before it: `{:<-> %ws}`. A timer_stats or a summary takes no field: `{}` alone.
//
// The default report keeps its leading space, " 1.234568s wall, ...": `{}` gives the
// bytes of `<<` and of format(), so that a log line and a stream line of the same
// interval match, and a tool that reads reports reads both. Write "took{}" for one
// space, or give a format of your own, as in "took {:%ws}".
//
// The numbers are in the global locale, as format() writes them. A report of up to 256
// bytes goes into the library's output buffer with no allocation of its own.

namespace tarkel::timer::detail {

constexpr bool is_alignment(char letter) {
  return letter == '<' || letter == '>' || letter == '^';
}

// The bytes of the UTF-8 character that `lead` starts: a fill may be any one.
constexpr int character_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// The end of the fill, alignment and width that [begin, end) starts with.
template <typename Iterator>
constexpr Iterator padding_end(Iterator begin, Iterator end) {
  Iterator at = begin;
  if (at != end) {
    const int fill = character_length(*at);
    if (fill < end - at && is_alignment(at[fill])) {
      at += fill + 1;
    } else if (is_alignment(*at)) {
      ++at;
    }
  }
  while (at != end && *at >= '0' && *at <= '9') ++at;
  return at;
}

// Whether `format`, read up to its first NUL as reports read it, holds a directive.
constexpr bool holds_directive(std::string_view format) {
  for (std::size_t at = 0; at + 1 < format.size() && format[at] != '\0'; ++at) {
    if (format[at] != '%') continue;
    switch (format[at + 1]) {
      case 'w':
      case 'u':
      case 's':
      case 't':
      case 'p':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The buffer behind an output iterator that appends to {fmt}'s buffer, as {fmt}'s
// appender does, or nullptr for any other iterator.
template <typename Buffer,
          typename = decltype(std::declval<Buffer&>().try_resize(std::size_t{}))>
Buffer* appended_buffer(std::back_insert_iterator<Buffer>* out) {
  struct container_access : std::back_insert_iterator<Buffer> {
    explicit container_access(const std::back_insert_iterator<Buffer>& out)
        : std::back_insert_iterator<Buffer>(out) {}
    Buffer* buffer() const { return this->container; }
  };
  return container_access(*out).buffer();
}
inline std::nullptr_t appended_buffer(const void*) { return nullptr; }

// Writes the report straight into the room at the end of `out`'s {fmt} buffer, the
// default report without its line end, and returns whether it did: not where the report
// does not fit there. The buffer is not asked to grow, since a buffer over a container
// grows the container itself.
template <typename Output>
bool appended(Output& out, const cpu_times& times, short places, std::string_view format,
              bool is_default) {
  const auto buffer = appended_buffer(&out);
  if constexpr (std::is_null_pointer_v<decltype(buffer)>) {
    return false;
  } else {
    constexpr std::size_t most_room = 256;
    const std::size_t room = std::min(buffer->capacity() - buffer->size(), most_room);
    // A buffer with no room, as {fmt}'s over a container starts, may hold no storage yet.
    if (room == 0) return false;
    char* const begin = buffer->data() + buffer->size();
    char* const end = format_into(begin, begin + room, times, places, format);
    if (end == nullptr) return false;
    // The default report always ends in its line end: reading the byte back would wait
    // for the copy's wide stores.
    const std::size_t line_end = is_default ? 1 : 0;
    buffer->try_resize(static_cast<std::size_t>(end - buffer->data()) - line_end);
    return true;
  }
}

// A cpu_times formatter, for {fmt} and for std::format alike: `ParseContext` and
// `Error` are the library's, and `TextFormatter` its formatter of string views, which
// reads the fill, alignment and width and pads the report.
template <typename ParseContext, typename Error, typename TextFormatter>
class report_formatter {
 public:
  constexpr auto parse(ParseContext& context) -> decltype(context.begin()) {
    const auto begin = context.begin();
    auto end = begin;
    while (end != context.end() && *end != '}') ++end;
    auto at = padding_end(begin, end);
    if (at != begin) {
      padding_ = std::string_view(&*begin, static_cast<std::size_t>(at - begin));
      padded(padding_);  // refuses, as the library does, what text takes no padding of
    }
    if (at != end && *at == '.') {
      ++at;
      if (at == end || *at < '0' || *at > '9') {
        throw Error("a '.' in a cpu_times format field needs the number of places");
      }
      int places = 0;
      for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        places = std::min(places * 10 + (*at - '0'), 99);
      }
      places_ = static_cast<short>(places);
    }
    if (at != end) {
      format_ = std::string_view(&*at, static_cast<std::size_t>(end - at));
      if (!holds_directive(format_)) {
        throw Error(
            "a report format in a cpu_times field needs a directive: %w, %u, %s, "
            "%t or %p");
      }
    }
    return end;
  }

  template <typename Context>
  auto format(const cpu_times& times, Context& context) const -> decltype(context.out()) {
    const std::string_view chosen = format_.empty() ? default_format : format_;
    auto out = context.out();
    if (padding_.empty() && appended(out, times, places_, chosen, format_.empty()))
      return out;
    char report[256];
    if (const char* end =
            format_into(report, report + sizeof report, times, places_, chosen)) {
      return write(std::string_view(report, static_cast<std::size_t>(end - report)),
                   context);
    }
    return write(timer::format(times, places_, std::string(chosen)), context);
  }

 private:
  // The default report goes without its line end.
  template <typename Context>
  auto write(std::string_view report, Context& context) const -> decltype(context.out()) {
    if (format_.empty() && !report.empty() && report.back() == '\n') {
      report.remove_suffix(1);
    }
    return padded(padding_).format(report, context);
  }

  // The text formatter that reads `padding`, made only where a report is padded, so
  // that a plain field's formatter stays small.
  static constexpr TextFormatter padded(std::string_view padding) {
    TextFormatter text;
    ParseContext context({padding.data(), padding.size()});
    text.parse(context);
    return text;
  }

  std::string_view padding_;
  short places_ = default_decimal_places;
  std::string_view format_;
};

// A timer_stats or summary formatter: the line of operator<<, for a field with nothing in
// it.
template <typename ParseContext, typename Error>
struct line_formatter {
  constexpr auto parse(ParseContext& context) -> decltype(context.begin()) {
    const auto begin = context.begin();
    if (begin != context.end() && *begin != '}') {
      throw Error("timer_stats takes no format field");
    }
    return begin;
  }
  template <typename Value, typename Context>
  auto format(const Value& value, Context& context) const -> decltype(context.out()) {
    std::ostringstream stream;
    stream << value;
    const std::string line = stream.str();
    return std::copy(line.begin(), line.end(), context.out());
  }
};

}  // namespace tarkel::timer::detail

template <>
struct fmt::formatter<tarkel::timer::cpu_times>
    : tarkel::timer::detail::report_formatter<fmt::format_parse_context,
                                              fmt::format_error,
                                              fmt::formatter<fmt::string_view>> {};
// A statistic taken field by field formats as the cpu_times it is.
template <>
struct fmt::formatter<tarkel::timer::fieldwise_cpu_times>
    : fmt::formatter<tarkel::timer::cpu_times> {};
template <>
struct fmt::formatter<tarkel::timer::timer_stats>
    : tarkel::timer::detail::line_formatter<fmt::format_parse_context,
                                            fmt::format_error> {};
template <>
struct fmt::formatter<tarkel::timer::timer_stats::summary>
    : tarkel::timer::detail::line_formatter<fmt::format_parse_context,
                                            fmt::format_error> {};

#if TARKEL_TIMER_HAS_STD_FORMATTERS
template <>
struct std::formatter<tarkel::timer::cpu_times>
    : tarkel::timer::detail::report_formatter<std::format_parse_context,
                                              std::format_error,
                                              std::formatter<std::string_view>> {};
template <>
struct std::formatter<tarkel::timer::fieldwise_cpu_times>
    : std::formatter<tarkel::timer::cpu_times> {};
template <>
struct std::formatter<tarkel::timer::timer_stats>
    : tarkel::timer::detail::line_formatter<std::format_parse_context,
                                            std::format_error> {};
template <>
struct std::formatter<tarkel::timer::timer_stats::summary>
    : tarkel::timer::detail::line_formatter<std::format_parse_context,
                                            std::format_error> {};
#endif

#endif  // TARKEL_TIMER_TIMER_FMT_HPP
