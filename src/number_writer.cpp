// The number writer: the classic digits with a locale's punctuation, or its own
// num_put, and the first item's padding.
#include "number_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <locale>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "decimal.hpp"
#include "locale_numbers.hpp"
#include "renderer.hpp"

namespace tarkel::timer::detail {
namespace {

// The seconds below which put() takes its straight line: 1000, or where the locale's
// first separator shows, 10^n for a separator before the last n digits.
std::uint32_t plain_below(const locale_numbers& numbers) {
  const std::uint32_t separated =
      numbers.how == locale_numbers::writer::punctuated ? numbers.marks.separated : 0;
  const int digits = separated == 0 ? 3 : std::min(__builtin_ctz(separated), 3);
  std::uint32_t below = 1;
  for (int n = 0; n < digits; ++n) below *= 10;
  return below;
}

}  // namespace

number_writer::number_writer(const std::ostream& stream)
    : flags_(stream.flags()), width_(stream.width()) {
  if (width_ > 0) fill_ = stream.fill();
  use_locale(stream.getloc());
}

number_writer::number_writer(const std::locale& locale)
    : flags_(std::ios_base::skipws | std::ios_base::dec) {
  use_locale(locale);
}

char* number_writer::put(char* out, std::int64_t nanoseconds, int places) const {
  if (nanoseconds >= 0 && plain_) {
    if (char* const end = write_plain_seconds(
            out, static_cast<std::uint64_t>(nanoseconds), places, point_, plain_below_)) {
      return end;
    }
  }
  return put_any(out, nanoseconds, places);
}

// Out of line, so that put() saves no registers for it.
[[gnu::noinline]] char* number_writer::put_any(char* out, std::int64_t nanoseconds,
                                               int places) const {
  char* const begin = out;
  out = write_seconds(sign(out, nanoseconds < 0), magnitude_of(nanoseconds), places);
  return punctuated(begin, out, places);
}

char* number_writer::put(char* out, double seconds, int places) const {
  char* const begin = out;
  out = write_rounded(sign(out, std::signbit(seconds)), std::fabs(seconds), places);
  return punctuated(begin, out, places);
}

char* number_writer::put(char* out, percentage item, int places) const {
  // Under 2^-7, it is 0.0.
  const decimal tenths =
      item.value < 0x1p-7 ? decimal{0, 0} : rounded_decimal(item.value, places);
  char* const begin = out;
  out =
      write_fixed(sign(out, false), tenths.whole, billionths_of(tenths, places), places);
  return punctuated(begin, out, places);
}

void number_writer::use_locale(const std::locale& locale) {
  numbers_ = numbers_of(locale);
  if (numbers_.how != locale_numbers::writer::facets) {
    plain_ = !(flags_ & (std::ios_base::showpos | std::ios_base::showpoint));
    if (numbers_.how == locale_numbers::writer::punctuated) {
      point_ = numbers_.marks.decimal_point;
    }
    plain_below_ = plain_below(numbers_);
    return;
  }
  localized_.emplace();
  localized_->exceptions(std::ios_base::badbit | std::ios_base::failbit);
  localized_->imbue(locale);
  localized_->flags(flags_);
  localized_->setf(std::ios_base::fixed, std::ios_base::floatfield);
}

// The locale's own num_put lays the number out; the padding is the report's, as
// num_put would place it. An exception of the locale's facets ends the report before
// this item, and its stream decides what becomes of it.
void number_writer::add_localized(report_text& text, double value, int places) const {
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
  add_first(text, localized_->str(), true);
}

// The first item in a width: seldom, and kept out of the straight lines.
void number_writer::add_padded(report_text& text, std::string_view item,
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

}  // namespace tarkel::timer::detail
