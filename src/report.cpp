// The report language: format() and the scoped timers' report().
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

short normalised_places(short places) {
  if (places > 9) return 9;
  if (places < 0) return default_decimal_places;
  return places;
}

double seconds(nanosecond_count count) {
  return static_cast<double>(count) / nanoseconds_per_second;
}

// User plus system time, summed beyond 64 bits so that no record overflows.
struct processor_total {
  double seconds;
  bool at_least_a_millisecond;
  nanosecond_count count;  // the sum where it fits 64 bits, else INT64_MAX or INT64_MIN
};

processor_total total_of(const cpu_times& times) {
#ifdef __SIZEOF_INT128__
  __extension__ using wide = __int128;
  const wide sum = wide{times.user} + times.system;
  const nanosecond_count count = sum > INT64_MAX   ? INT64_MAX
                                 : sum < INT64_MIN ? INT64_MIN
                                                   : static_cast<nanosecond_count>(sum);
  return {static_cast<double>(sum) / nanoseconds_per_second, sum >= 1'000'000, count};
#else
  const std::int64_t user = times.user;
  const std::int64_t system = times.system;
  const bool overflows =
      system > 0 ? user > INT64_MAX - system : user < INT64_MIN - system;
  if (!overflows) {
    const std::int64_t sum = user + system;
    return {seconds(sum), sum >= 1'000'000, sum};
  }
  // Beyond 64 bits the sum of the doubles is within an ulp, and its sign is the sum's.
  return {
      (static_cast<double>(user) + static_cast<double>(system)) / nanoseconds_per_second,
      system > 0, system > 0 ? INT64_MAX : INT64_MIN};
#endif
}

// Writes count / 10^9 with `places` decimals, the digits that printing the double
// nearest to it gives. Returns the end of the text, or nullptr when the count is beyond
// 2^22 seconds, where the double's error could reach half a nanosecond.
char* exact_seconds(char* out, nanosecond_count count, int places) {
  constexpr nanosecond_count limit = nanosecond_count{1} << 22;
  if (count <= -limit * nanoseconds_per_second ||
      count >= limit * nanoseconds_per_second) {
    return nullptr;
  }
  static constexpr std::uint64_t powers[] = {
      1,       10,        100,        1'000,       10'000,
      100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};
  const std::uint64_t magnitude = static_cast<std::uint64_t>(count < 0 ? -count : count);
  const std::uint64_t unit = powers[9 - places];
  std::uint64_t rounded = magnitude / unit;
  const std::uint64_t rest = magnitude % unit;
  if (rest * 2 > unit) {
    ++rounded;
  } else if (rest * 2 == unit) {
    // A tie of the exact quotient: the double lies to one side of it, or on it.
    const double value = static_cast<double>(count) / nanoseconds_per_second;
    const double error = std::fma(value, 1e9, -static_cast<double>(count));
    const bool above = count < 0 ? error < 0 : error > 0;
    if (above || (error == 0 && rounded % 2 == 1)) ++rounded;
  }
  if (count < 0) *out++ = '-';
  out = std::to_chars(out, out + 24, rounded / powers[places]).ptr;
  if (places == 0) return out;
  *out++ = '.';
  std::uint64_t fraction = rounded % powers[places];
  for (int digit = places - 1; digit >= 0; --digit) {
    out[digit] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + places;
}

// What a report needs beyond the record's own fields, worked out once per report.
struct report_values {
  explicit report_values(const cpu_times& record)
      : times(record),
        total(total_of(record)),
        wall_seconds(seconds(record.wall)),
        // Decided in integers: exactly one millisecond passes.
        has_percentage(record.wall >= 1'000'000 && total.at_least_a_millisecond),
        percentage(has_percentage ? total.seconds / wall_seconds * 100.0 : 0.0) {}

  const cpu_times& times;
  processor_total total;
  double wall_seconds;
  bool has_percentage;
  double percentage;
};

// The text of one report, built whole before it goes anywhere. Short reports stay in
// the object itself, so that reporting the default line allocates nothing.
class report_text {
 public:
  report_text() = default;
  report_text(const report_text&) = delete;
  report_text& operator=(const report_text&) = delete;

  void append(const char* text, std::size_t count) {
    if (!spilled_ && count <= local_.size() - size_) {
      std::memcpy(local_.data() + size_, text, count);
      size_ += count;
      return;
    }
    if (!spilled_) {
      heap_.assign(local_.data(), size_);
      spilled_ = true;
    }
    heap_.append(text, count);
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void append_fill(char fill, std::size_t count) {
    for (; count > 0; --count) append(&fill, 1);
  }

  const char* data() const { return spilled_ ? heap_.data() : local_.data(); }
  std::size_t size() const { return spilled_ ? heap_.size() : size_; }
  std::string release() {
    return spilled_ ? std::move(heap_) : std::string(local_.data(), size_);
  }

 private:
  std::array<char, 256> local_;
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
};

// Where a report's items lie in its text. Each literal byte is an item, as are the
// number or "n/a" of each directive.
struct item_bounds {
  std::size_t first_end = 0;
  std::size_t last_start = 0;
  bool first_is_number = false;
};

// The formatting state of a destination: numbers come out as its own formatted output
// would write them, and only the first item takes its width.
class report_style {
 public:
  // Reads the stream's flags, width and locale, and its fill only where a width asks
  // for one: the first read of a fill sets it, which would race on a shared stream.
  explicit report_style(const std::ostream& stream)
      : flags_(stream.flags()), width_(stream.width()) {
    if (width_ > 0) fill_ = stream.fill();
    const std::locale locale = stream.getloc();
    if (locale != std::locale::classic()) use_locale(locale);
  }
  // A fresh string stream's style, in the global locale.
  report_style() : flags_(std::ios_base::skipws | std::ios_base::dec) {
    const std::locale global;
    if (global != std::locale::classic()) use_locale(global);
  }

  void add_text(report_text& text, std::string_view item) { add(text, item, false); }

  // A run of literal bytes, each an item of its own.
  void add_literals(report_text& text, std::string_view run) {
    if (text.size() == 0) {
      add(text, run.substr(0, 1), false);  // the first item takes the width
      run.remove_prefix(1);
      if (run.empty()) return;
    }
    text.append(run);
    bounds_.last_start = text.size() - 1;
  }

  // `value` is `count` / 10^9, which exact_seconds() renders faster where it can.
  void add_seconds(report_text& text, double value, nanosecond_count count, int places) {
    if (!localized_) {
      char digits[32];
      char* at = digits;
      if ((flags_ & std::ios_base::showpos) && count >= 0) *at++ = '+';
      if (char* end = exact_seconds(at, count, places)) {
        add_classic(text, digits, end, places);
        return;
      }
    }
    add_number(text, value, places);
  }

  void add_number(report_text& text, double value, int places) {
    if (localized_) {
      add(text, localized(value, places, text.size() == 0), true);
      return;
    }
    char digits[64];
    char* at = digits;
    if ((flags_ & std::ios_base::showpos) && !std::signbit(value)) *at++ = '+';
    at = std::to_chars(at, std::end(digits), value, std::chars_format::fixed, places).ptr;
    add_classic(text, digits, at, places);
  }

  const item_bounds& bounds() const { return bounds_; }

 private:
  void use_locale(const std::locale& locale) {
    localized_.emplace();
    localized_->exceptions(std::ios_base::badbit | std::ios_base::failbit);
    localized_->imbue(locale);
    localized_->flags(flags_);
    localized_->setf(std::ios_base::fixed, std::ios_base::floatfield);
    localized_->fill(fill_);
  }

  void add_classic(report_text& text, char* digits, char* end, int places) {
    if ((flags_ & std::ios_base::showpoint) && places == 0) *end++ = '.';
    add(text, std::string_view(digits, static_cast<std::size_t>(end - digits)), true);
  }

  // The stream's own num_put pads a number the width asks for, as the locale lays it out.
  std::string localized(double value, int places, bool first_item) {
    localized_->str(std::string());
    localized_->precision(places);
    if (first_item) localized_->width(width_);
    *localized_ << value;
    return localized_->str();
  }

  // Every item has a byte at least, so an empty text has none yet.
  void add(report_text& text, std::string_view item, bool is_number) {
    const std::size_t start = text.size();
    if (start == 0 && width_ > 0 && static_cast<std::size_t>(width_) > item.size()) {
      add_padded(text, item, is_number, static_cast<std::size_t>(width_) - item.size());
    } else {
      text.append(item);
    }
    if (start == 0) {
      bounds_.first_end = text.size();
      bounds_.first_is_number = is_number;
    }
    bounds_.last_start = start;
  }

  // As num_put pads a number and a character insertion pads text.
  void add_padded(report_text& text, std::string_view item, bool is_number,
                  std::size_t padding) {
    const std::ios_base::fmtflags adjust = flags_ & std::ios_base::adjustfield;
    if (adjust == std::ios_base::left) {
      text.append(item);
      text.append_fill(fill_, padding);
      return;
    }
    if (adjust == std::ios_base::internal && is_number &&
        (item.front() == '-' || item.front() == '+')) {
      text.append(item.substr(0, 1));
      item.remove_prefix(1);
    }
    text.append_fill(fill_, padding);
    text.append(item);
  }

  std::ios_base::fmtflags flags_;
  std::streamsize width_ = 0;
  char fill_ = ' ';
  std::optional<std::ostringstream> localized_;
  item_bounds bounds_;
};

bool is_directive(char letter) {
  return letter == 'w' || letter == 'u' || letter == 's' || letter == 't' ||
         letter == 'p';
}

void add_directive(report_text& text, report_style& style, char letter,
                   const report_values& values, int places) {
  const cpu_times& times = values.times;
  switch (letter) {
    case 'w':
      style.add_seconds(text, values.wall_seconds, times.wall, places);
      break;
    case 'u':
      style.add_seconds(text, seconds(times.user), times.user, places);
      break;
    case 's':
      style.add_seconds(text, seconds(times.system), times.system, places);
      break;
    case 't':
      style.add_seconds(text, values.total.seconds, values.total.count, places);
      break;
    default:
      if (values.has_percentage) {
        style.add_number(text, values.percentage, 1);
      } else {
        style.add_text(text, "n/a");
      }
  }
}

void render(const cpu_times& times, const char* format, short places, report_style& style,
            report_text& text) {
  const int used_places = normalised_places(places);
  const report_values values(times);
  for (const char* at = format; *at != '\0';) {
    const char* directive = at;
    while (*directive != '\0' && !(*directive == '%' && is_directive(directive[1]))) {
      ++directive;
    }
    if (directive != at) {
      style.add_literals(text,
                         std::string_view(at, static_cast<std::size_t>(directive - at)));
    }
    if (*directive == '\0') break;
    add_directive(text, style, directive[1], values, used_places);
    at = directive + 2;
  }
}

// Hands the whole text to the stream buffer in one call. The stream ends in the state,
// and with the width, that one formatted insertion per item would have left: a failed
// item makes it bad, and any item after that would have failed too.
void write_report(std::ostream& stream, const report_text& text,
                  const item_bounds& items) {
  const std::streamsize size = static_cast<std::streamsize>(text.size());
  if (size == 0) return;
  const std::ostream::sentry writable(stream);
  if (!writable) return;
  const bool had_width = stream.width() != 0;
  if (had_width && items.first_is_number) stream.width(0);
  std::streamsize put = 0;
  try {
    put = stream.rdbuf()->sputn(text.data(), size);
  } catch (...) {
    // The buffer's own exception passes on, a thread's cancellation included.
    if ((stream.exceptions() & std::ios_base::badbit) == 0) {
      stream.setstate(std::ios_base::badbit);
    }
    throw;
  }
  const std::size_t taken = static_cast<std::size_t>(put);
  const bool failed = put != size;
  // A text item's insertion throws before it resets the width; a number's has reset it.
  const bool throws_in_first_item = failed && taken < items.first_end &&
                                    (stream.exceptions() & std::ios_base::badbit) != 0;
  if (had_width && !throws_in_first_item) stream.width(0);
  if (failed) {
    stream.setstate(taken < items.last_start
                        ? std::ios_base::badbit | std::ios_base::failbit
                        : std::ios_base::badbit);
  }
}

// Renders the whole report from the record and the stream's settings, then writes it
// once. The stream's flags, precision and fill are only read; its width is reset to 0
// by a report that writes, as by any formatted insertion.
void show_time(const cpu_times& times, std::ostream& stream, const std::string& format,
               short places) {
  report_style style(stream);
  report_text text;
  render(times, format.c_str(), places, style, text);
  write_report(stream, text, style.bounds());
}

// format()'s text: a fresh string stream's, in the global locale.
std::string formatted(const cpu_times& times, short places, const char* format) {
  report_style style;
  report_text text;
  render(times, format, places, style, text);
  return text.release();
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  return formatted(times, places, format.c_str());
}

std::string format(const cpu_times& times, short places) {
  return formatted(times, places, default_format);
}

void auto_cpu_timer::report() {
  show_time(elapsed(), *report_stream, report_format, report_places);
}

void auto_precise_cpu_timer::report() {
  show_time(elapsed(), *report_stream, report_format, report_places);
}

void auto_thread_cpu_timer::report() {
  show_time(elapsed(), *report_stream, report_format, report_places);
}

}  // namespace tarkel::timer
