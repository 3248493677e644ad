// libFuzzer target for the report language. An input is a record, decimal places, the
// state of a destination stream, and a format string:
//
//   bytes 0-23  wall, user, system (native 64-bit integers)
//   bytes 24-25 places (native 16-bit integer)
//   byte 26     flags (bits 0-5) and precision (bits 6-7) of the destination stream
//   byte 27     locale (bits 0-1), width (bits 2-3), adjustment (bits 4-5), fill (bit 6)
//   the rest    the format, NUL bytes included
//
// format() and report() are each checked against the plain reference of the language,
// and the text on its own: the literal bytes in order, a number or "n/a" at each
// directive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

#include "../support/fake_platform.hpp"
#include "../support/reference_report.hpp"
#include "../support/test_locales.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;

struct input {
  cpu_times times;
  short places;
  std::uint8_t flags_and_precision;
  std::uint8_t locale_and_width;
  std::string format;
};

constexpr std::size_t header_size = 28;

input decoded(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[header_size] = {};
  std::memcpy(header, data, size < header_size ? size : header_size);
  input result{};
  std::memcpy(&result.times, header, 24);
  std::memcpy(&result.places, header + 24, 2);
  result.flags_and_precision = header[26];
  result.locale_and_width = header[27];
  if (size > header_size) {
    result.format.assign(reinterpret_cast<const char*>(data) + header_size,
                         size - header_size);
  }
  return result;
}

const std::locale& chosen_locale(std::uint8_t bits) {
  return tarkel_test::test_locales()[bits & 3];
}

// Puts the input's stream state on `stream`.
void apply_state(const input& in, std::ostream& stream) {
  const std::ios_base::fmtflags choices[] = {
      std::ios_base::scientific, std::ios_base::showpos, std::ios_base::showpoint,
      std::ios_base::uppercase,  std::ios_base::fixed,   std::ios_base::hex};
  const std::ios_base::fmtflags adjustments[] = {
      {}, std::ios_base::left, std::ios_base::right, std::ios_base::internal};
  const std::streamsize widths[] = {0, 1, 7, 30};
  std::ios_base::fmtflags flags = std::ios_base::dec;
  for (std::size_t bit = 0; bit < 6; ++bit) {
    if (in.flags_and_precision & (1u << bit)) flags |= choices[bit];
  }
  stream.flags(flags | adjustments[(in.locale_and_width >> 4) & 3]);
  stream.precision(in.flags_and_precision >> 6);
  stream.width(widths[(in.locale_and_width >> 2) & 3]);
  stream.fill(in.locale_and_width & 0x40 ? '*' : ' ');
  stream.imbue(chosen_locale(in.locale_and_width));
}

int used_places(short places) { return places > 9 ? 9 : places < 0 ? 6 : places; }

bool is_directive(char letter) {
  return letter != '\0' && std::strchr("wustp", letter) != nullptr;
}

// Length of the "n/a", or of the number with exactly `decimals` decimals, at the start of
// `text`; 0 when there is neither.
std::size_t item_length(const char* text, int decimals) {
  if (std::strncmp(text, "n/a", 3) == 0) return 3;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* at = text;
  if (*at == '-') ++at;
  if (!is_digit(*at)) return 0;
  while (is_digit(*at)) ++at;
  if (decimals > 0) {
    if (*at++ != '.') return 0;
    for (int i = 0; i < decimals; ++i) {
      if (!is_digit(*at++)) return 0;
    }
  }
  return static_cast<std::size_t>(at - text);
}

// Checks the text against the format alone. Where a whole number is followed by a digit
// or by another directive, the split is ambiguous, and the check stops there.
void check_structure(const std::string& format, short places, const std::string& text) {
  const char* out = text.c_str();
  for (const char* at = format.c_str(); *at != '\0'; ++at) {
    if (*at == '%' && is_directive(at[1])) {
      const int decimals = at[1] == 'p' ? 1 : used_places(places);
      const char* next = at + 2;
      if (decimals == 0 &&
          ((*next >= '0' && *next <= '9') || (next[0] == '%' && is_directive(next[1])))) {
        return;
      }
      const std::size_t length = item_length(out, decimals);
      if (length == 0) std::abort();  // a directive yielded neither a number nor n/a
      out += length;
      ++at;
    } else if (*out++ != *at) {
      std::abort();  // a literal byte is missing or out of order
    }
  }
  if (*out != '\0') std::abort();  // text beyond what the format holds
}

// Reports the input's record, through a timer on the scripted clocks, to std::cout in the
// input's stream state, and checks the text and the state left behind against the
// reference on a stream set up the same way.
void check_report(const input& in) {
  std::ostringstream destination;
  std::streambuf* const previous = std::cout.rdbuf(destination.rdbuf());
  apply_state(in, std::cout);
  const tarkel_test::scripted_platform platform(
      {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(0, 0, 0),
       tarkel_test::sample_at(in.times.wall, in.times.user, in.times.system)});
  tarkel::timer::auto_cpu_timer timer(in.places, in.format);
  timer.stop();
  timer.report();
  std::ostringstream expected;
  apply_state(in, expected);
  tarkel_test::reference_report(in.times, expected, in.format, in.places);
  if (destination.str() != expected.str()) std::abort();
  if (std::cout.flags() != expected.flags() ||
      std::cout.precision() != expected.precision() ||
      std::cout.width() != expected.width() || std::cout.fill() != expected.fill()) {
    std::abort();  // the report left the stream in another state
  }
  std::cout.rdbuf(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const input in = decoded(data, size);
  const std::string text = tarkel::timer::format(in.times, in.places, in.format);
  if (text != tarkel_test::reference_format(in.times, in.places, in.format)) std::abort();
  check_structure(in.format, in.places, text);

  const std::locale previous = std::locale::global(chosen_locale(in.locale_and_width));
  if (tarkel::timer::format(in.times, in.places, in.format) !=
      tarkel_test::reference_format(in.times, in.places, in.format)) {
    std::abort();
  }
  std::locale::global(previous);
  check_report(in);
  return 0;
}
