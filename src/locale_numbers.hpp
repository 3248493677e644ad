// How a locale writes the report's fixed-point numbers: as the classic locale does, in
// the classic digits with the locale's own punctuation, or only through its own facets;
// remembered for the locales a program uses.
#ifndef TARKEL_TIMER_SRC_LOCALE_NUMBERS_HPP
#define TARKEL_TIMER_SRC_LOCALE_NUMBERS_HPP

#include <cassert>
#include <cstdint>
#include <locale>

namespace tarkel::timer::detail {

// The most integer digits a number of a report has: those of a 64-bit integer.
inline constexpr int most_integer_digits = 20;

// A locale's decimal point and thousands separator, and where its grouping puts the
// separator: bit n of `separated` is set where one goes before the last n integer
// digits. The classic locale's has no bit set.
struct punctuation {
  char decimal_point;
  char thousands_sep;
  std::uint32_t separated;
};

// The punctuation that std::num_put<char> writes with `numpunct`: groups sized by its
// grouping from the right, the last size repeated, up to a size that is not positive or
// is CHAR_MAX. A grouping with a NUL is not read here: the standard libraries differ
// on it.
punctuation punctuation_of(const std::numpunct<char>& numpunct);

// How a locale writes numbers. Where its num_put and ctype are the standard ones, the
// classic digits with its punctuation are byte for byte what its num_put writes; the
// marks are read only then. A trivial type, so that the remembered answers need no
// initialisation at start-up.
struct locale_numbers {
  enum class writer { classic, punctuated, facets };
  writer how;
  punctuation marks;
};

// How `locale` writes numbers. The answer for the first few locales asked about is
// remembered, each beside a copy of its locale, so that one a program keeps using costs
// one comparison per number's locale after the first; the copies live until the
// process ends. Safe from any thread.
locale_numbers numbers_of(const std::locale& locale);

// Puts the thousands separators of `separated`, bits of punctuation::separated, into
// the integer digits [digits, point) of a number that ends at `end`. Returns the new
// end.
char* separate(char* digits, char* point, char* end, const punctuation& marks,
               std::uint32_t separated);

// Puts `marks` into the classic fixed-point text [begin, end), a sign, 1 to
// most_integer_digits digits and, at `point` where it is not `end`, a '.' with
// decimals, in place. Returns its new end; the separators take up to
// most_integer_digits - 1 bytes beyond `end`.
inline char* punctuate(char* begin, char* point, char* end, const punctuation& marks) {
  char* const digits = begin + (*begin == '-' || *begin == '+');
  if (point != end) *point = marks.decimal_point;
  const auto count = static_cast<int>(point - digits);
  assert(count >= 1 && count <= most_integer_digits);
  const std::uint32_t within = marks.separated & ((std::uint32_t{1} << count) - 1);
  if (within == 0) return end;  // most numbers: within the first group
  return separate(digits, point, end, marks, within);
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_LOCALE_NUMBERS_HPP
