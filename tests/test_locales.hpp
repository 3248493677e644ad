// Locales whose numbers differ from the classic locale's, and one that only looks
// different, for tests of reports in any locale.
#ifndef TARKEL_TESTS_TEST_LOCALES_HPP
#define TARKEL_TESTS_TEST_LOCALES_HPP

#include <locale>
#include <string>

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

template <typename Numpunct>
std::locale with_numpunct() {
  return std::locale(std::locale::classic(), new Numpunct);
}

// The classic locale and the three above.
inline const std::locale (&test_locales())[4] {
  static const std::locale locales[] = {
      std::locale::classic(),
      with_numpunct<comma_decimals>(),
      with_numpunct<uneven_grouping>(),
      with_numpunct<classic_lookalike>(),
  };
  return locales;
}

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_TEST_LOCALES_HPP
