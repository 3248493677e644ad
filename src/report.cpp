// The report language: format() and the scoped timers' report().
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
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
#include <typeinfo>

#include "tarkel/timer.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tarkel::timer {
namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// Below a millisecond of wall or of processor time, the percentage is "n/a".
constexpr nanosecond_count one_millisecond = 1'000'000;

short normalised_places(short places) {
  if (places > 9) return 9;
  if (places < 0) return default_decimal_places;
  return places;
}

constexpr std::uint64_t powers_of_ten[10] = {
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

double divided(double dividend, double divisor) {
  return rounded_once(dividend, divisor, [](double a, double b) { return a / b; });
}

double multiplied(double a, double b) {
  return rounded_once(a, b, [](double x, double y) { return x * y; });
}

// Whether a value cut to `kept` with `rest` left over, where `half` is half of what was
// cut, rounds up: above the half, or on it with `kept` odd (ties to even).
bool rounds_up(std::uint64_t rest, std::uint64_t half, std::uint64_t kept) {
  return rest > half || (rest == half && (kept & 1) != 0);
}

// The double nearest to `magnitude`, ties to even, in integers: the conversion rounds
// once on every target.
double nearest_double(std::uint64_t magnitude) {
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

std::uint64_t magnitude_of(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

double nearest_double(std::int64_t value) {
  const double magnitude = nearest_double(magnitude_of(value));
  return value < 0 ? -magnitude : magnitude;
}

double seconds_of(double nanoseconds) { return divided(nanoseconds, 1e9); }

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

// A number rounded to `places` decimals: whole units, and the decimals as an integer.
struct decimal {
  std::uint64_t whole;
  std::uint64_t decimals;
};

// `value`'s exact binary value rounded to `places` decimals, ties to even, as printf's
// "%.*f" rounds it. For values below 2^52 whose fraction, scaled by 10^places, fits 64
// bits: from 2^22 up at any places, from 2^-7 up at one place.
decimal rounded_decimal(double value, int places) {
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
constexpr auto digit_triples = [] {
  std::array<char, 4000> triples{};
  for (std::size_t n = 0; n < 1000; ++n) {
    triples[4 * n] = static_cast<char>('0' + n / 100);
    triples[4 * n + 1] = static_cast<char>('0' + n / 10 % 10);
    triples[4 * n + 2] = static_cast<char>('0' + n % 10);
  }
  return triples;
}();

// Writes the `Count` low digits of `number`, three at a time, from the left. A group of
// three is one word's store, one byte beyond the digits.
template <int Count>
char* write_digits(char* out, std::uint64_t number) {
  if constexpr (Count > 3) {
    out = write_digits<Count - 3>(out, number / 1000);
    number %= 1000;
  }
  const auto triple = 4 * static_cast<std::size_t>(number);  // number is below 1000
  if constexpr (Count >= 3) {
    std::memcpy(out, &digit_triples[triple], 4);
    return out + 3;
  } else {
    std::memcpy(out, &digit_triples[triple + 3 - Count], Count);
    return out + Count;
  }
}

// Writes the number with `Places` decimals. Returns the end; may write a byte or two
// beyond it, within the room of a number.
template <int Places>
char* write_decimal(char* out, decimal number) {
  if (number.whole < 10) {
    *out++ = static_cast<char>('0' + number.whole);  // most reports' seconds
  } else {
    out = std::to_chars(out, out + 20, number.whole).ptr;
  }
  if constexpr (Places == 0) return out;
  *out = '.';
  return write_digits<Places>(out + 1, number.decimals);
}

// Whether the double nearest to `magnitude` / 10^9, which lies on a tie of two roundings,
// is above the exact quotient, or on it with an odd rounding down to even out.
bool tie_rounds_up(std::uint64_t magnitude, std::uint64_t units_below) {
  const double value = seconds_of(static_cast<double>(magnitude));
  const double error = std::fma(value, 1e9, -static_cast<double>(magnitude));
  return error > 0 || (error == 0 && units_below % 2 == 1);
}

// `magnitude` / 10^9 at `Places` decimals, as printing the double nearest to that
// quotient gives it. Up to 2^22 seconds, the double is within half a nanosecond of the
// exact quotient, so the integers decide but at an exact tie, where the double's side
// of it does. A constant divisor is a multiplication.
template <int Places>
decimal seconds_at(std::uint64_t magnitude) {
  constexpr std::uint64_t exact_below = (std::uint64_t{1} << 22) * nanoseconds_per_second;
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

// Writes `magnitude` nanoseconds as seconds with `places` decimals.
char* write_seconds(char* out, std::uint64_t magnitude, int places) {
  static constexpr char* (*at_places[])(char*, std::uint64_t) = {
      write_seconds<0>, write_seconds<1>, write_seconds<2>, write_seconds<3>,
      write_seconds<4>, write_seconds<5>, write_seconds<6>, write_seconds<7>,
      write_seconds<8>, write_seconds<9>};
  return at_places[places](out, magnitude);
}

// Writes `value` with `places` decimals, within rounded_decimal()'s range.
char* write_rounded(char* out, double value, int places) {
  static constexpr char* (*at_places[])(char*, double) = {
      write_rounded<0>, write_rounded<1>, write_rounded<2>, write_rounded<3>,
      write_rounded<4>, write_rounded<5>, write_rounded<6>, write_rounded<7>,
      write_rounded<8>, write_rounded<9>};
  return at_places[places](out, value);
}

// The five directives, named once.
enum class directive { wall, user, system, total, percentage };

constexpr std::optional<directive> directive_named(char letter) {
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
      return std::nullopt;
  }
}

// A format read up to its next directive: the literal bytes before it, and the
// directive, where there is one.
struct segment {
  std::string_view literals;
  std::optional<directive> item;
};

// Takes the next segment off the front of `rest`.
constexpr segment next_segment(std::string_view& rest) {
  for (std::size_t at = 0; at + 1 < rest.size(); ++at) {
    if (rest[at] != '%') continue;
    if (const std::optional<directive> item = directive_named(rest[at + 1])) {
      const segment next{rest.substr(0, at), item};
      rest.remove_prefix(at + 2);
      return next;
    }
  }
  const segment last{rest, std::nullopt};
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
constexpr auto default_segments = [] {
  std::array<segment, segment_count(default_format)> segments{};
  std::string_view rest(default_format);
  for (segment& next : segments) next = next_segment(rest);
  return segments;
}();

// Processor time as a percentage of wall time, where each is at least a millisecond.
std::optional<double> percentage_of(const cpu_times& times) {
  const processor_total total(times);
  if (times.wall < one_millisecond || !total.at_least(one_millisecond))
    return std::nullopt;
  return multiplied(
      divided(seconds_of(total.nanoseconds), seconds_of(nearest_double(times.wall))),
      100.0);
}

// The text of one report, built whole before it goes anywhere, and where its items lie:
// each literal byte is an item, as is the number or "n/a" of each directive. Short
// reports stay in the object itself, so that reporting the default line allocates
// nothing.
class report_text {
 public:
  report_text() = default;
  report_text(const report_text&) = delete;
  report_text& operator=(const report_text&) = delete;

  // Where `count` more bytes go; end_item() then says where they ended.
  char* room(std::size_t count) {
    if (count > capacity_ - size_) grow(count);
    return begin_ + size_;
  }
  void end_item(const char* end, bool is_number) {
    if (size_ == 0) {
      first_end_ = static_cast<std::size_t>(end - begin_);
      first_is_number_ = is_number;
    }
    last_start_ = size_;
    size_ = static_cast<std::size_t>(end - begin_);
  }
  void add_item(std::string_view item, bool is_number) {
    end_item(copy(room(item.size()), item), is_number);
  }
  // Literal bytes after the first item, each an item of its own.
  void add_literals(std::string_view run) {
    size_ = static_cast<std::size_t>(copy(room(run.size()), run) - begin_);
    last_start_ = size_ - 1;
  }
  // The first item, laid out in a width: the padding is part of it.
  void add_padded_first(std::string_view before, std::size_t padding, char fill,
                        std::string_view after, bool is_number) {
    char* at = copy(room(before.size() + padding + after.size()), before);
    std::memset(at, fill, padding);
    end_item(copy(at + padding, after), is_number);
    last_start_ = 0;
  }

  const char* data() const { return begin_; }
  std::size_t size() const { return size_; }
  std::size_t first_end() const { return first_end_; }
  std::size_t last_start() const { return last_start_; }
  bool first_is_number() const { return first_is_number_; }
  std::string release() {
    if (begin_ == local_.data()) return std::string(begin_, size_);
    heap_.resize(size_);
    return std::move(heap_);
  }

 private:
  // Short runs are copied inline, in two overlapping words: a call would cost more than
  // the bytes.
  static char* copy(char* to, std::string_view bytes) {
    const char* from = bytes.data();
    const std::size_t size = bytes.size();
    if (size >= 8 && size <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 16) {
      std::memcpy(to, from, size);
    } else {
      for (std::size_t at = 0; at < size; ++at) to[at] = from[at];
    }
    return to + size;
  }
  void grow(std::size_t count) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + count);
    const bool local = begin_ == local_.data();
    heap_.resize(capacity);
    if (local) std::memcpy(heap_.data(), local_.data(), size_);
    begin_ = heap_.data();
    capacity_ = capacity;
  }

  std::array<char, 256> local_;
  char* begin_ = local_.data();
  std::size_t size_ = 0;
  std::size_t capacity_ = local_.size();
  std::string heap_;
  std::size_t first_end_ = 0;
  std::size_t last_start_ = 0;
  bool first_is_number_ = false;
};

// Whether `locale` writes numbers as the classic locale does: the standard num_put and
// ctype, a '.' and no grouping. The first such locale found is remembered, so that a
// program that sets one globally pays for the facets once.
bool numbers_are_classic(const std::locale& locale) {
  // Both are never destroyed, so that reports work during exit too, and take no heap.
  alignas(std::locale) static unsigned char classic_storage[sizeof(std::locale)];
  static const std::locale* const classic =
      ::new (classic_storage) std::locale(std::locale::classic());
  alignas(std::locale) static unsigned char remembered_storage[sizeof(std::locale)];
  enum : int { empty, filling, filled };
  static std::atomic<int> remembered{empty};
  if (locale == *classic) return true;
  const auto* known =
      std::launder(reinterpret_cast<const std::locale*>(remembered_storage));
  const int state = remembered.load(std::memory_order_acquire);
  if (state == filled && *known == locale) return true;
  const auto& put = std::use_facet<std::num_put<char>>(locale);
  const auto& types = std::use_facet<std::ctype<char>>(locale);
  const auto& punctuation = std::use_facet<std::numpunct<char>>(locale);
  if (typeid(put) != typeid(std::num_put<char>) ||
      typeid(types) != typeid(std::ctype<char>) || punctuation.decimal_point() != '.' ||
      !punctuation.grouping().empty()) {
    return false;
  }
  int expected = empty;
  if (remembered.compare_exchange_strong(expected, filling, std::memory_order_acquire)) {
    ::new (remembered_storage) std::locale(locale);
    remembered.store(filled, std::memory_order_release);
  }
  return true;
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
  // A fresh string stream's style, in the global locale.
  report_style() : flags_(std::ios_base::skipws | std::ios_base::dec) {
    use_locale(std::locale());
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
    text.add_literals(run);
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

  // The exception with which a number's facet failed, if one did.
  const std::exception_ptr& failure() const { return failure_; }

 private:
  void use_locale(const std::locale& locale) {
    if (numbers_are_classic(locale)) return;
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

  // A number in the classic locale's digits, written by `write` straight into the text
  // but where it is the first item and takes a width.
  template <typename Write>
  void add_classic(report_text& text, int places, Write write) const {
    // A sign, 20 digits, a point, 9 decimals, and the byte a word's store may touch.
    constexpr std::size_t longest = 32;
    const bool point = (flags_ & std::ios_base::showpoint) && places == 0;
    if (text.size() == 0 && width_ > 0) {
      char digits[longest];
      char* end = write(digits);
      if (point) *end++ = '.';
      add(text, std::string_view(digits, static_cast<std::size_t>(end - digits)), true);
      return;
    }
    char* end = write(text.room(longest));
    if (point) *end++ = '.';
    text.end_item(end, true);
  }

  // The locale's own num_put lays the number out; the padding is the report's, as
  // num_put would place it. An exception of the locale's facets ends the report before
  // this item, and its stream decides what becomes of it.
  void add_localized(report_text& text, double value, int places) const {
    localized_->str(std::string());
    localized_->precision(places);
    try {
      *localized_ << value;
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
      throw;
#endif
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      failure_ = std::current_exception();
      return;
    }
    add(text, localized_->str(), true);
  }

  void add(report_text& text, std::string_view item, bool is_number) const {
    const bool padded =
        text.size() == 0 && width_ > 0 && static_cast<std::size_t>(width_) > item.size();
    if (!padded) {
      text.add_item(item, is_number);
      return;
    }
    const std::size_t padding = static_cast<std::size_t>(width_) - item.size();
    const std::ios_base::fmtflags adjust = flags_ & std::ios_base::adjustfield;
    std::size_t before = 0;  // the part of the item ahead of the padding
    if (adjust == std::ios_base::left) {
      before = item.size();
    } else if (adjust == std::ios_base::internal && is_number &&
               (item.front() == '-' || item.front() == '+')) {
      before = 1;
    }
    text.add_padded_first(item.substr(0, before), padding, fill_, item.substr(before),
                          is_number);
  }

  std::ios_base::fmtflags flags_;
  std::streamsize width_ = 0;
  char fill_ = ' ';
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

// Lays out the report of `times` under `format`, read up to its first NUL. Where a
// facet fails, the text ends before that item; returns whether items would follow it.
bool render(const cpu_times& times, short places, const char* format,
            const report_style& style, report_text& text) {
  const int used_places = normalised_places(places);
  if (format == default_format) {
    for (const segment& next : default_segments) {
      if (!add_segment(text, style, next, times, used_places)) {
        return &next != &default_segments.back();
      }
    }
    return false;
  }
  std::string_view rest(format);
  // A report is about as long as its format, or twice as long where numbers crowd it:
  // growing once for a long one beats doubling from the stack's room.
  text.room(2 * rest.size());
  while (!rest.empty()) {
    if (!add_segment(text, style, next_segment(rest), times, used_places)) {
      return !rest.empty();
    }
  }
  return false;
}

// Sets `state` without throwing the stream's failure for it.
void set_quietly(std::ostream& stream, std::ios_base::iostate state) {
  try {
    stream.setstate(state);
  } catch (const std::ios_base::failure&) {
  }
}

// Where an item failed, and how: the buffer took less, or the buffer or a facet threw.
struct failed_item {
  std::size_t offset;    // where the failed item starts, or the first byte not taken
  bool items_follow;     // the failed item is not the report's last
  bool threw;            // an exception is being handled
  bool width_already_0;  // the failed item had reset the width before it wrote
};

// Leaves the stream as this standard library's own insertions leave it when the item at
// `failure` fails. Returns whether the exception being handled passes on.
bool settle_failure(std::ostream& stream, const report_text& text, bool had_width,
                    const failed_item& failure) {
  const std::ios_base::iostate mask = stream.exceptions();
  const bool throws_on_bad = (mask & std::ios_base::badbit) != 0;
  const bool in_first_item = text.size() == 0 || failure.offset < text.first_end();
#if defined(_LIBCPP_VERSION)
  // libc++ resets the width only after an item is written whole; a failed write sets
  // badbit and failbit, an exception badbit; either throws only where badbit does.
  if (had_width && !in_first_item) stream.width(0);
  if (failure.threw) {
    set_quietly(stream, std::ios_base::badbit);
    return throws_on_bad;
  }
  const std::ios_base::iostate state = std::ios_base::badbit | std::ios_base::failbit;
  if (throws_on_bad) stream.setstate(state);
  set_quietly(stream, state);
  return false;
#else
  // libstdc++ resets the width after an item is written, or a number's before it writes,
  // and a throw skips the reset. A failed item sets badbit; the next item's sentry then
  // adds failbit.
  const bool item_throws = failure.threw || throws_on_bad;
  if (had_width && (!in_first_item || failure.width_already_0 || !item_throws)) {
    stream.width(0);
  }
  const std::ios_base::iostate state =
      failure.items_follow && !(failure.threw && throws_on_bad)
          ? std::ios_base::badbit | std::ios_base::failbit
          : std::ios_base::badbit;
  if (!failure.threw) {
    stream.setstate(state);
    return false;
  }
  set_quietly(stream, std::ios_base::badbit);
  if (throws_on_bad) return true;
  stream.setstate(state);  // the next item's sentry, which may throw its own failure
  return false;
#endif
}

// Hands the whole text to the stream buffer, for as long as it takes bytes: one call
// where the buffer takes the whole text. The stream ends in the state, and with the
// width, that one formatted insertion per item would have left. `facet_failed` is the
// exception of a number's facet that ended the text early, if any.
void write_report(std::ostream& stream, const report_text& text,
                  const std::exception_ptr& facet_failed, bool items_follow) {
  const std::ostream::sentry writable(stream);
  if (!writable) return;
  const bool had_width = stream.width() != 0;
  std::size_t taken = 0;
  // The buffer failed at `taken`: a number there had reset the width before it wrote.
  const auto buffer_failure = [&](bool threw) {
    return failed_item{taken, taken < text.last_start() || facet_failed, threw,
                       text.first_is_number()};
  };
  try {
    while (taken < text.size()) {
      const std::streamsize put = stream.rdbuf()->sputn(
          text.data() + taken, static_cast<std::streamsize>(text.size() - taken));
      if (put <= 0) break;
      taken += static_cast<std::size_t>(put);
    }
#if defined(__GLIBCXX__)
  } catch (const abi::__forced_unwind&) {
    // A thread's cancellation always passes on.
    set_quietly(stream, std::ios_base::badbit);
    throw;
#endif
  } catch (...) {
    if (settle_failure(stream, text, had_width, buffer_failure(true))) throw;
    return;
  }
  if (taken < text.size()) {
    settle_failure(stream, text, had_width, buffer_failure(false));
    return;
  }
  if (!facet_failed) {
    if (had_width && taken > 0) stream.width(0);
    return;
  }
  try {
    std::rethrow_exception(facet_failed);
  } catch (...) {
    if (settle_failure(stream, text, had_width, {taken, items_follow, true, false}))
      throw;
  }
}

// Renders the whole report from the record and the stream's settings, then writes it
// once. The stream's flags, precision and fill are only read; its width is reset to 0
// by a report that writes, as by any formatted insertion.
void show_time(const cpu_times& times, short places, const char* format,
               std::ostream& stream) {
  const report_style style(stream);
  report_text text;
  const bool items_follow = render(times, places, format, style, text);
  if (text.size() == 0 && !style.failure()) return;
  write_report(stream, text, style.failure(), items_follow);
}

// The default report without its line end: a cpu_times inserted in a stream.
constexpr auto default_line = [] {
  static_assert(default_format[sizeof default_format - 2] == '\n');
  std::array<char, sizeof default_format - 1> line{};
  for (std::size_t at = 0; at + 1 < line.size(); ++at) line[at] = default_format[at];
  return line;
}();

// format()'s text: a fresh string stream's, in the global locale.
std::string formatted(const cpu_times& times, short places, const char* format) {
  const report_style style;
  report_text text;
  render(times, places, format, style, text);
  if (style.failure()) std::rethrow_exception(style.failure());
  return text.release();
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  return formatted(times, places, format.c_str());
}

std::string format(const cpu_times& times, short places) {
  return formatted(times, places, default_format);
}

std::ostream& operator<<(std::ostream& stream, const cpu_times& times) {
  show_time(times, default_decimal_places, default_line.data(), stream);
  return stream;
}

void auto_cpu_timer::report() {
  show_time(elapsed(), report_places, report_format.c_str(), *report_stream);
}

void auto_precise_cpu_timer::report() {
  show_time(elapsed(), report_places, report_format.c_str(), *report_stream);
}

void auto_thread_cpu_timer::report() {
  show_time(elapsed(), report_places, report_format.c_str(), *report_stream);
}

}  // namespace tarkel::timer
