// libFuzzer target for the report language. An input is a record, decimal places, the
// state of a destination stream, and a format string:
//
//   bytes 0-23  wall, user, system (native 64-bit integers)
//   bytes 24-25 places (native 16-bit integer)
//   byte 26     flags and precision of the destination stream
//   the rest    the format, NUL bytes included
//
// Each output is checked against a plain model of the language, and the text is
// checked on its own: the literal bytes in order, a number or "n/a" at each directive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;

struct input {
  cpu_times times;
  short places;
  std::uint8_t stream_state;
  std::string format;
};

constexpr std::size_t header_size = 27;

input decoded(const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[header_size] = {};
  std::memcpy(header, data, size < header_size ? size : header_size);
  input result{};
  std::memcpy(&result.times, header, 24);
  std::memcpy(&result.places, header + 24, 2);
  result.stream_state = header[26];
  if (size > header_size) {
    result.format.assign(reinterpret_cast<const char*>(data) + header_size,
                         size - header_size);
  }
  return result;
}

int used_places(short places) { return places > 9 ? 9 : places < 0 ? 6 : places; }

bool is_directive(char letter) {
  return letter != '\0' && std::strchr("wustp", letter) != nullptr;
}

std::string fixed(double value, int places) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// The report language, written as directly as it reads.
std::string model(const cpu_times& times, short places, const std::string& format) {
  const int used = used_places(places);
  __extension__ const __int128 total = static_cast<__int128>(times.user) + times.system;
  const double wall_seconds = static_cast<double>(times.wall) / 1e9;
  const double total_seconds = static_cast<double>(total) / 1e9;
  const bool has_percentage = times.wall >= 1'000'000 && total >= 1'000'000;
  std::string text;
  const char* at = format.c_str();
  for (; *at != '\0'; ++at) {
    if (*at != '%' || !is_directive(at[1])) {
      text += *at;
      continue;
    }
    switch (*++at) {
      case 'w':
        text += fixed(wall_seconds, used);
        break;
      case 'u':
        text += fixed(static_cast<double>(times.user) / 1e9, used);
        break;
      case 's':
        text += fixed(static_cast<double>(times.system) / 1e9, used);
        break;
      case 't':
        text += fixed(total_seconds, used);
        break;
      case 'p':
        text += has_percentage ? fixed(total_seconds / wall_seconds * 100.0, 1) : "n/a";
        break;
    }
  }
  return text;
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

// Reports through a stream whose state the input chooses, and checks that the state
// comes back.
void check_stream_state(const input& in) {
  const std::ios_base::fmtflags choices[] = {
      std::ios_base::scientific, std::ios_base::showpos, std::ios_base::showpoint,
      std::ios_base::uppercase,  std::ios_base::left,    std::ios_base::hex};
  std::ios_base::fmtflags flags = std::ios_base::dec;
  for (std::size_t bit = 0; bit < 6; ++bit) {
    if (in.stream_state & (1u << bit)) flags |= choices[bit];
  }
  std::ostringstream destination;
  std::streambuf* const previous = std::cout.rdbuf(destination.rdbuf());
  std::cout.flags(flags);
  std::cout.precision(in.stream_state >> 6);
  {
    tarkel::timer::auto_cpu_timer timer(in.places, in.format);
    timer.stop();
    timer.report();
  }
  if (std::cout.flags() != flags || std::cout.precision() != (in.stream_state >> 6)) {
    std::abort();  // the report left the stream changed
  }
  std::cout.rdbuf(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const input in = decoded(data, size);
  const std::string text = tarkel::timer::format(in.times, in.places, in.format);
  if (text != model(in.times, in.places, in.format)) std::abort();
  check_structure(in.format, in.places, text);
  check_stream_state(in);
  return 0;
}
