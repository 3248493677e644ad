// Locales whose numbers differ from the classic locale's, and one that only looks
// different, for tests of reports in any locale.
#ifndef TARKEL_TESTS_TEST_LOCALES_HPP
#define TARKEL_TESTS_TEST_LOCALES_HPP

#include <climits>
#include <locale>
#include <ostream>
#include <string>
#include <utility>

namespace tarkel_test {

// "1.234,5": a comma for a decimal point, and groups of three.
struct comma_decimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// "1'23'4.5": a group of one, then groups of two.
struct uneven_grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\1\2"; }
};

// Unnamed, so not equal to the classic locale, though it formats the same.
struct classic_lookalike : std::numpunct<char> {};

// Groups as `grouping` sizes them, from the right, parted by `separator`.
class grouped : public std::numpunct<char> {
 public:
  grouped(std::string grouping, char separator)
      : grouping_(std::move(grouping)), separator_(separator) {}

 private:
  char do_thousands_sep() const override { return separator_; }
  std::string do_grouping() const override { return grouping_; }

  std::string grouping_;
  char separator_;
};

// A num_put of its own that writes as the standard one does: a locale with it writes
// numbers only through its facets.
struct own_num_put : std::num_put<char> {};

template <typename Numpunct>
std::locale with_numpunct() {
  return std::locale(std::locale::classic(), new Numpunct);
}

inline std::locale grouped_by(std::string grouping, char separator) {
  return std::locale(std::locale::classic(), new grouped(std::move(grouping), separator));
}

// The classic locale and the three above first; then groupings of every kind, and
// grouping locales whose num_put is not the standard one.
inline const std::locale (&test_locales())[11] {
  static const std::locale locales[] = {
      std::locale::classic(),
      with_numpunct<comma_decimals>(),
      with_numpunct<uneven_grouping>(),
      with_numpunct<classic_lookalike>(),
      grouped_by("\3\2", ','),                    // 12,34,567.5
      grouped_by("\1", ' '),                      // 1 2 3 4.5
      grouped_by(std::string{2, CHAR_MAX}, '_'),  // 12345_67.5: no group after CHAR_MAX
      grouped_by(std::string("\1\0", 2), '_'),    // 123456_7.5, but where a NUL ends it
      grouped_by(std::string{CHAR_MAX}, '_'),     // 1234567.5: no grouping at all
      std::locale(with_numpunct<comma_decimals>(), new own_num_put),
      std::locale(grouped_by("\3\2", ','), new own_num_put),
  };
  return locales;
}

// Installed locales with grouping, one whose separator is more than one byte in UTF-8
// (U+202F) among them, and the localedef line that installs each.
struct named_locale {
  const char* name;
  const char* install;

  friend void PrintTo(const named_locale& locale, std::ostream* os) {
    *os << locale.name;
  }
};
inline constexpr named_locale named_test_locales[] = {
    {"en_US.UTF-8", "localedef -i en_US -f UTF-8 en_US.UTF-8"},
    {"de_DE.UTF-8", "localedef -i de_DE -f UTF-8 de_DE.UTF-8"},
    {"fr_FR.UTF-8", "localedef -i fr_FR -f UTF-8 fr_FR.UTF-8"},
};

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_TEST_LOCALES_HPP
