// The number writer: a report's items added to its text as a destination's own
// formatted output would write them.
#ifndef TARKEL_TIMER_SRC_NUMBER_WRITER_HPP
#define TARKEL_TIMER_SRC_NUMBER_WRITER_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>

#include "decimal.hpp"
#include "locale_numbers.hpp"
#include "renderer.hpp"

namespace tarkel::timer::detail {

// Processor time as a percentage of wall time, at one place.
struct percentage {
  double value;
};

// The formatting state of a destination: numbers come out as its own formatted output
// would write them, and only the first item takes its width. Where the locale's facets
// are the standard ones, the numbers are the classic digits with its punctuation, which
// cannot fail; otherwise its own num_put writes them. An item is a count of
// nanoseconds written as seconds (std::int64_t), seconds beyond 64 bits of nanoseconds
// (double), a percentage, or a text.
class number_writer {
 public:
  // Reads the stream's flags, width and locale, and its fill only where a width asks
  // for one: the first read of a fill sets it, which would race on a shared stream.
  explicit number_writer(const std::ostream& stream);
  // A fresh string stream's state, imbued with `locale`.
  explicit number_writer(const std::locale& locale);
  number_writer(const number_writer&) = delete;
  number_writer& operator=(const number_writer&) = delete;

  // The most bytes put() writes: a sign, the digits with their separators, and the
  // byte beyond them that a word's store may write.
  static constexpr std::size_t longest_item = 1 + decimal_room + most_integer_digits;

  // Whether put() writes every item: the classic digits, with no width to pad the
  // first one.
  bool puts_every_item() const { return !localized_ && width_ == 0; }

  // Writes an item in the classic digits with the locale's punctuation at `out`, with
  // room for longest_item bytes, and returns its end. Not for facets of the locale's
  // own.
  char* put(char* out, std::int64_t nanoseconds, int places) const;
  char* put(char* out, double seconds, int places) const;
  char* put(char* out, percentage item, int places) const;
  char* put(char* out, std::string_view item, int) const {
    return report_text::copy(out, item);
  }

  // Adds an item to the text, as put() writes it or through the locale's facets, the
  // first one in the width.
  template <typename Item>
  void add(report_text& text, Item item, int places) const {
    if (localized_) return add_localized(text, seconds_of(item), places);
    if (text.size() != 0 || width_ == 0) {
      return text.end_at(put(text.room(longest_item), item, places));
    }
    char digits[longest_item];
    const std::size_t length =
        static_cast<std::size_t>(put(digits, item, places) - digits);
    add_first(text, std::string_view(digits, length), true);
  }
  void add(report_text& text, std::string_view item, int) const {
    if (!item.empty()) add_first(text, item, false);
  }
  // A run of a format's literal bytes, of which the first byte is the first item.
  void add_literals(report_text& text, std::string_view run) const {
    if (text.size() == 0) {
      add_first(text, run.substr(0, 1), false);
      run.remove_prefix(1);
    }
    text.add(run);
  }

  // The exception with which a number's facet failed, if one did.
  const std::exception_ptr& failure() const { return failure_; }

 private:
  static double seconds_of(std::int64_t nanoseconds) {
    return detail::seconds_of(nearest_double(nanoseconds));
  }
  static double seconds_of(double seconds) { return seconds; }
  static double seconds_of(percentage item) { return item.value; }

  void use_locale(const std::locale& locale);

  char* sign(char* out, bool negative) const {
    if (negative) {
      *out++ = '-';
    } else if (flags_ & std::ios_base::showpos) {
      *out++ = '+';
    }
    return out;
  }

  // The classic text [begin, end) with the point that showpoint asks for at no places,
  // and the locale's punctuation.
  char* punctuated(char* begin, char* end, int places) const {
    const bool point = places == 0 && (flags_ & std::ios_base::showpoint);
    if (point) *end++ = '.';
    if (numbers_.how != locale_numbers::writer::punctuated) return end;
    const int decimals = places > 0 ? places + 1 : point ? 1 : 0;  // with the point
    return punctuate(begin, end - decimals, end, numbers_.marks);
  }

  void add_localized(report_text& text, double value, int places) const;
  // Adds an item that may be the first, and then takes the width.
  void add_first(report_text& text, std::string_view item, bool is_number) const {
    const bool padded =
        text.size() == 0 && width_ > 0 && static_cast<std::size_t>(width_) > item.size();
    if (!padded) return text.add(item);
    add_padded(text, item, is_number);
  }
  void add_padded(report_text& text, std::string_view item, bool is_number) const;
  char* put_any(char* out, std::int64_t nanoseconds, int places) const;

  std::ios_base::fmtflags flags_;
  std::streamsize width_ = 0;
  char fill_ = ' ';
  locale_numbers numbers_;
  // Where neither a sign nor a point of the flags' own is written, seconds below
  // `plain_below_`, at most 1000, show no separator, and their point is `point_`.
  bool plain_ = false;
  char point_ = '.';
  std::uint32_t plain_below_ = 0;
  mutable std::optional<std::ostringstream> localized_;
  mutable std::exception_ptr failure_;
};

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_NUMBER_WRITER_HPP
