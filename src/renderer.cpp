// The renderer: the numbers of a record, and the report's text laid out from them in
// the destination's formatting state and locale.
#include "renderer.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <locale>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "decimal.hpp"
#include "locale_numbers.hpp"
#include "report_language.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {
namespace {

// Below a millisecond of wall or of processor time, the percentage is "n/a".
constexpr nanosecond_count one_millisecond = 1'000'000;

// User plus system time, exact beyond 64 bits.
struct processor_total {
  explicit processor_total(const cpu_times& times) {
    fits = !__builtin_add_overflow(times.user, times.system, &count);
    if (fits) {
      nanoseconds = nearest_double(count);
      return;
    }
    // Both have the sign of the sum, and its magnitude is 2^63 to 2^64.
    const std::uint64_t magnitude = magnitude_of(times.user) + magnitude_of(times.system);
    const double size = magnitude == 0 ? 0x1p64 : nearest_double(magnitude);
    nanoseconds = times.user < 0 ? -size : size;
  }

  bool at_least(nanosecond_count least) const {
    return fits ? count >= least : nanoseconds > 0;
  }

  std::int64_t count = 0;  // the sum, where it fits
  bool fits;
  double nanoseconds;
};

// Processor time as a percentage of wall time, where each is at least a millisecond.
std::optional<double> percentage_of(const cpu_times& times) {
  const processor_total total(times);
  if (times.wall < one_millisecond || !total.at_least(one_millisecond))
    return std::nullopt;
  return multiplied(
      divided(seconds_of(total.nanoseconds), seconds_of(nearest_double(times.wall))),
      100.0);
}

// The formatting state of a destination: numbers come out as its own formatted output
// would write them, and only the first item takes its width.
class report_style {
 public:
  // Reads the stream's flags, width and locale, and its fill only where a width asks
  // for one: the first read of a fill sets it, which would race on a shared stream.
  explicit report_style(const std::ostream& stream)
      : flags_(stream.flags()), width_(stream.width()) {
    if (width_ > 0) fill_ = stream.fill();
    use_locale(stream.getloc());
  }
  // A fresh string stream's style, imbued with `locale`.
  explicit report_style(const std::locale& locale)
      : flags_(std::ios_base::skipws | std::ios_base::dec) {
    use_locale(locale);
  }

  void add_text(report_text& text, std::string_view item) const {
    add(text, item, false);
  }

  void add_literals(report_text& text, std::string_view run) const {
    if (text.size() == 0) {
      add(text, run.substr(0, 1), false);  // the first item takes the width
      run.remove_prefix(1);
      if (run.empty()) return;
    }
    text.add(run);
  }

  void add_seconds(report_text& text, std::int64_t count, int places) const {
    if (localized_) {
      add_localized(text, seconds_of(nearest_double(count)), places);
      return;
    }
    add_classic(text, places, [&](char* out) {
      return write_seconds(sign(out, count < 0), magnitude_of(count), places);
    });
  }

  // The same at places known when the library is compiled, where writes_digits().
  template <int Places>
  void add_seconds_at(report_text& text, std::int64_t count) const {
    add_classic(text, Places, [&](char* out) {
      return write_seconds<Places>(sign(out, count < 0), magnitude_of(count));
    });
  }

  // Seconds beyond 2^22 whose double is already worked out.
  void add_seconds(report_text& text, double seconds, int places) const {
    if (localized_) {
      add_localized(text, seconds, places);
      return;
    }
    add_classic(text, places, [&](char* out) {
      return write_rounded(sign(out, std::signbit(seconds)), std::fabs(seconds), places);
    });
  }

  void add_percentage(report_text& text, double percentage) const {
    if (localized_) {
      add_localized(text, percentage, 1);
      return;
    }
    // Under 2^-7, it is 0.0.
    const decimal tenths =
        percentage < 0x1p-7 ? decimal{0, 0} : rounded_decimal(percentage, 1);
    add_classic(text, 1,
                [&](char* out) { return write_decimal<1>(sign(out, false), tenths); });
  }

  // Whether the classic digits write every number, which then cannot fail.
  bool writes_digits() const { return !localized_; }

  // The exception with which a number's facet failed, if one did.
  const std::exception_ptr& failure() const { return failure_; }

 private:
  void use_locale(const std::locale& locale) {
    numbers_ = numbers_of(locale);
    if (numbers_.how != locale_numbers::writer::facets) return;
    localized_.emplace();
    localized_->exceptions(std::ios_base::badbit | std::ios_base::failbit);
    localized_->imbue(locale);
    localized_->flags(flags_);
    localized_->setf(std::ios_base::fixed, std::ios_base::floatfield);
  }

  char* sign(char* out, bool negative) const {
    if (negative) {
      *out++ = '-';
    } else if (flags_ & std::ios_base::showpos) {
      *out++ = '+';
    }
    return out;
  }

  // A number in the classic locale's digits, written by `write`, with the locale's
  // punctuation: straight into the text but where it is the first item and takes a
  // width.
  template <typename Write>
  void add_classic(report_text& text, int places, Write write) const {
    // With a sign, and room for the separators.
    constexpr std::size_t longest = 1 + decimal_room + most_integer_digits;
    const bool point = (flags_ & std::ios_base::showpoint) && places == 0;
    const bool padded = text.size() == 0 && width_ > 0;
    char digits[longest];
    char* const begin = padded ? digits : text.room(longest);
    char* end = write(begin);
    if (point) *end++ = '.';
    if (numbers_.how == locale_numbers::writer::punctuated) {
      const int decimals = places > 0 ? places + 1 : point ? 1 : 0;  // with the point
      end = punctuate(begin, end - decimals, end, numbers_.marks);
    }
    if (!padded) {
      text.end_at(end);
      return;
    }
    add(text, std::string_view(digits, static_cast<std::size_t>(end - digits)), true);
  }

  // The locale's own num_put lays the number out; the padding is the report's, as
  // num_put would place it. An exception of the locale's facets ends the report before
  // this item, and its stream decides what becomes of it.
  void add_localized(report_text& text, double value, int places) const {
    localized_->str(std::string());
    localized_->precision(places);
    try {
      *localized_ << value;
    } catch (const std::bad_alloc&) {
      throw;  // out of memory ends the whole report
    } catch (...) {
      failure_ = std::current_exception();
      if (!failure_) throw;  // not a C++ exception: a thread's cancellation
      return;
    }
    add(text, localized_->str(), true);
  }

  void add(report_text& text, std::string_view item, bool is_number) const {
    const bool padded =
        text.size() == 0 && width_ > 0 && static_cast<std::size_t>(width_) > item.size();
    if (!padded) {
      text.add(item);
      return;
    }
    add_padded(text, item, is_number);
  }

  // The first item in a width: seldom, and kept out of the straight lines.
  __attribute__((noinline)) void add_padded(report_text& text, std::string_view item,
                                            bool is_number) const {
    const std::size_t padding = static_cast<std::size_t>(width_) - item.size();
    const std::ios_base::fmtflags adjust = flags_ & std::ios_base::adjustfield;
    std::size_t before = 0;  // the part of the item ahead of the padding
    if (adjust == std::ios_base::left) {
      before = item.size();
    } else if (adjust == std::ios_base::internal && is_number &&
               (item.front() == '-' || item.front() == '+')) {
      before = 1;
    }
    text.add_padded(item.substr(0, before), padding, fill_, item.substr(before));
  }

  std::ios_base::fmtflags flags_;
  std::streamsize width_ = 0;
  char fill_ = ' ';
  locale_numbers numbers_;
  mutable std::optional<std::ostringstream> localized_;
  mutable std::exception_ptr failure_;
};

void add_directive(report_text& text, const report_style& style, directive item,
                   const cpu_times& times, int places) {
  switch (item) {
    case directive::wall:
      return style.add_seconds(text, times.wall, places);
    case directive::user:
      return style.add_seconds(text, times.user, places);
    case directive::system:
      return style.add_seconds(text, times.system, places);
    case directive::total: {
      const processor_total total(times);
      if (total.fits) return style.add_seconds(text, total.count, places);
      return style.add_seconds(text, seconds_of(total.nanoseconds), places);
    }
    case directive::percentage:
      if (const std::optional<double> percentage = percentage_of(times)) {
        return style.add_percentage(text, *percentage);
      }
      return style.add_text(text, "n/a");
  }
}

// Adds a segment's items. False where a number's facet failed, which ends the report.
bool add_segment(report_text& text, const report_style& style, const segment& next,
                 const cpu_times& times, int places) {
  if (!next.literals.empty()) style.add_literals(text, next.literals);
  if (next.item) add_directive(text, style, *next.item, times, places);
  return !style.failure();
}

// A directive at `Places`, in a style that writes_digits().
template <int Places>
void add_directive_at(report_text& text, const report_style& style, directive item,
                      const cpu_times& times) {
  switch (item) {
    case directive::wall:
      return style.add_seconds_at<Places>(text, times.wall);
    case directive::user:
      return style.add_seconds_at<Places>(text, times.user);
    case directive::system:
      return style.add_seconds_at<Places>(text, times.system);
    case directive::total:
      if (const processor_total total(times); total.fits) {
        return style.add_seconds_at<Places>(text, total.count);
      }
      break;
    case directive::percentage:
      break;
  }
  add_directive(text, style, item, times, Places);
}

// The default format's segment `At`: each literal's length and each directive known
// when the library is compiled.
template <int Places, std::size_t At>
void add_default_segment(report_text& text, const report_style& style,
                         const cpu_times& times) {
  constexpr segment next = default_segments[At];
  if constexpr (At == 0 && !next.literals.empty()) {
    style.add_literals(text, next.literals);  // the first item takes the width
  } else if constexpr (!next.literals.empty()) {
    text.add(next.literals);
  }
  if constexpr (next.item.has_value()) {
    add_directive_at<Places>(text, style, *next.item, times);
  }
}

template <int Places, std::size_t... At>
void add_default_segments(report_text& text, const report_style& style,
                          const cpu_times& times, std::index_sequence<At...>) {
  (add_default_segment<Places, At>(text, style, times), ...);
}

// Every call inlined into the function it marks. Not under the address sanitizer, whose
// checks on so large a body take g++ minutes to compile.
#if defined(__SANITIZE_ADDRESS__)
#define TARKEL_TIMER_INLINE_CALLS
#else
#define TARKEL_TIMER_INLINE_CALLS __attribute__((flatten))
#endif

// The report at `Places` in a style that writes_digits(), every call inlined: the
// default format in one straight line, any other read as it is laid out.
template <int Places>
TARKEL_TIMER_INLINE_CALLS void add_report_at(report_text& text, const report_style& style,
                                             const cpu_times& times, const char* format) {
  if (format == default_format) {
    add_default_segments<Places>(text, style, times,
                                 std::make_index_sequence<default_segments.size()>());
    return;
  }
  for (std::string_view rest(format); !rest.empty();) {
    const segment next = next_segment(rest);
    if (!next.literals.empty()) style.add_literals(text, next.literals);
    if (next.item) add_directive_at<Places>(text, style, *next.item, times);
  }
}

constexpr void (*reports_at[])(report_text&, const report_style&, const cpu_times&,
                               const char*) = {
    add_report_at<0>, add_report_at<1>, add_report_at<2>, add_report_at<3>,
    add_report_at<4>, add_report_at<5>, add_report_at<6>, add_report_at<7>,
    add_report_at<8>, add_report_at<9>};

// Lays out the report in `style`. Where a facet fails, the text ends before that item.
std::exception_ptr render_in(const cpu_times& times, short places, const char* format,
                             const report_style& style, report_text& text) {
  const int used_places = normalised_places(places);
  // By content: the scoped timers hold a copy of it.
  const bool is_default = std::strcmp(format, default_format) == 0;
  if (!is_default) {
    // A report is about as long as its format, or twice as long where numbers crowd
    // it: room made once for a long one beats growing a window at a time.
    text.reserve(2 * std::strlen(format));
  }
  if (style.writes_digits()) {
    reports_at[used_places](text, style, times, is_default ? default_format : format);
    return {};
  }
  if (is_default) {
    for (const segment& next : default_segments) {
      if (!add_segment(text, style, next, times, used_places)) break;
    }
    return style.failure();
  }
  std::string_view rest(format);
  while (!rest.empty()) {
    if (!add_segment(text, style, next_segment(rest), times, used_places)) break;
  }
  return style.failure();
}

// Ends the text that render_in() laid out, and passes its failure on.
std::exception_ptr finished(report_text& text, std::exception_ptr failure) {
  text.finish();
  return failure;
}

}  // namespace

std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::ostream& stream, report_text& text) {
  return finished(text, render_in(times, places, format, report_style(stream), text));
}

std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::locale& locale, report_text& text) {
  return finished(text, render_in(times, places, format, report_style(locale), text));
}

}  // namespace tarkel::timer::detail

namespace tarkel::timer {
namespace {

// format()'s text: a fresh string stream's, imbued with `locale`.
std::string formatted(const cpu_times& times, short places, const char* format,
                      const std::locale& locale) {
  detail::report_text text;
  if (const std::exception_ptr failure =
          detail::render(times, places, format, locale, text)) {
    std::rethrow_exception(failure);
  }
  return text.release();
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  return formatted(times, places, format.c_str(), std::locale());
}

std::string format(const cpu_times& times, short places, const std::string& format,
                   const std::locale& locale) {
  return formatted(times, places, format.c_str(), locale);
}

std::string format(const cpu_times& times, short places) {
  return formatted(times, places, default_format, std::locale());
}

}  // namespace tarkel::timer
