// How a locale writes numbers, found from its facets' types and its numpunct, and
// remembered beside a copy of the locale.
#include "locale_numbers.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <locale>
#include <new>
#include <string>
#include <typeinfo>

namespace tarkel::timer::detail {
namespace {

// Whether `locale`'s num_put and ctype are the standard ones, whose numbers are the
// classic digits with the numpunct's punctuation. The by-name ctype only classifies
// and converts case differently: it widens as the standard one does.
bool has_standard_facets(const std::locale& locale) {
  const auto& put = std::use_facet<std::num_put<char>>(locale);
  const auto& types = std::use_facet<std::ctype<char>>(locale);
  return typeid(put) == typeid(std::num_put<char>) &&
         (typeid(types) == typeid(std::ctype<char>) ||
          typeid(types) == typeid(std::ctype_byname<char>));
}

// A NUL in a grouping ends it for libstdc++ and stops the groups for libc++: a locale
// with one is left to its own num_put, whichever library that is.
bool has_nul_in_grouping(const std::locale& locale) {
  return std::use_facet<std::numpunct<char>>(locale).grouping().find('\0') !=
         std::string::npos;
}

locale_numbers examined(const std::locale& locale) {
  if (!has_standard_facets(locale) || has_nul_in_grouping(locale)) {
    return {locale_numbers::writer::facets, {}};
  }
  const punctuation marks = punctuation_of(std::use_facet<std::numpunct<char>>(locale));
  if (marks.decimal_point == '.' && marks.separated == 0) return {};
  return {locale_numbers::writer::punctuated, marks};
}

// The locales asked about first, each with its answer. A slot is claimed once, filled,
// then published; it is never emptied, so that its locale's implementation outlives
// every comparison with it, and no other locale can come to stand at its address.
// Locales compare equal only where they share an implementation or a name, and
// locales of one name write numbers alike. Threads that meet a new locale at once may
// each remember it. Never destroyed, so that reports work during exit too, and take no
// heap but the locales' own references.
constexpr int remembered_locales = 8;

struct remembered {
  alignas(std::locale) unsigned char storage[sizeof(std::locale)];
  locale_numbers numbers;
  std::atomic<bool> filled;

  const std::locale& locale() const {
    return *std::launder(reinterpret_cast<const std::locale*>(storage));
  }
};

remembered slots[remembered_locales];
std::atomic<int> claimed{0};

void remember(const std::locale& locale, const locale_numbers& numbers) {
  int at = claimed.load(std::memory_order_relaxed);
  while (at < remembered_locales &&
         !claimed.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
  }
  if (at >= remembered_locales) return;
  ::new (slots[at].storage) std::locale(locale);
  slots[at].numbers = numbers;
  slots[at].filled.store(true, std::memory_order_release);
}

// Whether two locales are copies of one another, which their one pointer to the
// implementation they share says: equal, without a call into the standard library.
constexpr auto same_implementation = [](const std::locale& a, const std::locale& b) {
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): that pointer is all it holds
  return std::memcmp(&a, &b, sizeof(std::locale)) == 0;
};

// Whether two locales are equal: copies, or locales of one name.
constexpr auto equal_locales = [](const std::locale& a, const std::locale& b) {
  return a == b;
};

// The answer for `locale` where it is `equal` to the classic locale or to one
// remembered, or null. A pointer, which comes back in a register: the answers live as
// long as the process.
template <typename Equal>
const locale_numbers* remembered_for(const std::locale& locale,
                                     const std::locale& classic, Equal equal) {
  static constexpr locale_numbers classic_numbers{};
  if (equal(locale, classic)) return &classic_numbers;
  const int count = std::min(claimed.load(std::memory_order_acquire), remembered_locales);
  for (int at = 0; at < count; ++at) {
    if (slots[at].filled.load(std::memory_order_acquire) &&
        equal(slots[at].locale(), locale)) {
      return &slots[at].numbers;
    }
  }
  return nullptr;
}

}  // namespace

punctuation punctuation_of(const std::numpunct<char>& numpunct) {
  punctuation marks{numpunct.decimal_point(), numpunct.thousands_sep(), 0};
  const std::string grouping = numpunct.grouping();
  const std::size_t sizes = grouping.size();
  int position = 0;
  for (std::size_t at = 0; at < sizes; at = std::min(at + 1, sizes - 1)) {
    const int size = static_cast<signed char>(grouping[at]);
    if (size <= 0) break;
    position += size;
    if (position >= most_integer_digits) break;
    marks.separated |= std::uint32_t{1} << position;
  }
  return marks;
}

locale_numbers numbers_of(const std::locale& locale) {
  alignas(std::locale) static unsigned char classic_storage[sizeof(std::locale)];
  static const std::locale* const classic =
      ::new (classic_storage) std::locale(std::locale::classic());
  // Copies first, found without a call; then equal locales of other implementations.
  if (const locale_numbers* known =
          remembered_for(locale, *classic, same_implementation)) {
    return *known;
  }
  if (const locale_numbers* known = remembered_for(locale, *classic, equal_locales)) {
    return *known;
  }
  const locale_numbers numbers = examined(locale);
  remember(locale, numbers);
  return numbers;
}

char* separate(char* digits, char* point, char* end, const punctuation& marks,
               std::uint32_t separated) {
  const int separators = __builtin_popcount(separated);
  std::memmove(point + separators, point, static_cast<std::size_t>(end - point));
  char* to = point + separators;
  const char* from = point;
  for (int moved = 1; from != digits; ++moved) {
    *--to = *--from;
    if ((separated >> moved & 1) != 0) *--to = marks.thousands_sep;
  }
  return end + separators;
}

}  // namespace tarkel::timer::detail
