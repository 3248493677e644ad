// The renderer: the numbers of a record, and the report's text laid out from them in
// the destination's formatting state and locale.
#include "renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <locale>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "decimal.hpp"
#include "number_writer.hpp"
#include "report_language.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {
namespace {

// Below a millisecond of wall or of processor time, the percentage is "n/a".
constexpr nanosecond_count one_millisecond = 1'000'000;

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

// Processor time as a percentage of wall time, where each is at least a millisecond.
std::optional<double> percentage_of(const cpu_times& times) {
  const processor_total total(times);
  if (times.wall < one_millisecond || !total.at_least(one_millisecond))
    return std::nullopt;
  return multiplied(
      divided(seconds_of(total.nanoseconds), seconds_of(nearest_double(times.wall))),
      100.0);
}

// A directive's item, handed to `write` with the places it is written at: a count of
// nanoseconds, seconds beyond 64 bits of them, a percentage or a text; none is an empty
// text.
template <typename Write>
auto with_item(directive item, const cpu_times& times, int places, Write write) {
  switch (item) {
    case directive::wall:
      return write(times.wall, places);
    case directive::user:
      return write(times.user, places);
    case directive::system:
      return write(times.system, places);
    case directive::total: {
      const processor_total total(times);
      if (total.fits) return write(total.count, places);
      return write(seconds_of(total.nanoseconds), places);
    }
    case directive::percentage:
      if (const std::optional<double> value = percentage_of(times)) {
        return write(percentage{*value}, 1);
      }
      return write(std::string_view("n/a"), 0);
    case directive::none:
      break;
  }
  return write(std::string_view(), 0);
}

// The segments of a format in order: the default format's, recognised by its content
// as the scoped timers hold a copy of it, from the table read when the library was
// compiled; any other's as it is read.
class segments {
 public:
  explicit segments(std::string_view format)
      : rest_(format), is_default_(format == std::string_view(default_format)) {}

  bool is_default() const { return is_default_; }
  bool empty() const {
    return is_default_ ? next_ == default_segments.end() : rest_.empty();
  }
  segment take() { return is_default_ ? *next_++ : next_segment(rest_); }

 private:
  std::string_view rest_;
  const segment* next_ = default_segments.begin();
  bool is_default_;
};

// The report where the writer puts every item: each segment's bytes go straight into
// the text's window, at one check of its room.
void put_report(report_text& text, const number_writer& writer, segments format,
                const cpu_times& times, int places) {
  constexpr std::size_t longest_literals =
      report_text::window_size - number_writer::longest_item;
  while (!format.empty()) {
    segment next = format.take();
    if (next.literals.size() > longest_literals) {
      text.add(next.literals);
      next.literals = std::string_view();
    }
    char* const out = report_text::copy(
        text.room(next.literals.size() + number_writer::longest_item), next.literals);
    text.end_at(with_item(next.item, times, places, [&](auto value, int value_places) {
      return writer.put(out, value, value_places);
    }));
  }
}

// The default format's segment `At` at `out`, with room for it: its literals' length is
// known when the library is compiled, so that their copy is a few stores.
template <std::size_t At>
char* put_default_segment(char* out, const number_writer& writer, const cpu_times& times,
                          int places) {
  constexpr segment next = default_segments[At];
  std::memcpy(out, next.literals.data(), next.literals.size());
  return with_item(next.item, times, places, [&](auto value, int value_places) {
    return writer.put(out + next.literals.size(), value, value_places);
  });
}

// The default report where the writer puts every item, segment after segment.
template <std::size_t... At>
void put_default_report(report_text& text, const number_writer& writer,
                        const cpu_times& times, int places, std::index_sequence<At...>) {
  (text.end_at(put_default_segment<At>(
       text.room(default_segments[At].literals.size() + number_writer::longest_item),
       writer, times, places)),
   ...);
}

// The report through the writer's checks of the width and the facets. Where a facet
// fails, the text ends before that item.
void add_report(report_text& text, const number_writer& writer, segments format,
                const cpu_times& times, int places) {
  while (!format.empty() && !writer.failure()) {
    const segment next = format.take();
    if (!next.literals.empty()) writer.add_literals(text, next.literals);
    with_item(next.item, times, places, [&](auto value, int value_places) {
      writer.add(text, value, value_places);
    });
  }
}

// Lays out the report with `writer`.
std::exception_ptr render_in(const cpu_times& times, short places, const char* format,
                             const number_writer& writer, report_text& text) {
  const int used_places = normalised_places(places);
  const std::string_view whole(format);
  const segments parts(whole);
  if (!parts.is_default()) {
    // A report is about as long as its format, or twice as long where numbers crowd
    // it: room made once for a long one beats growing a window at a time.
    text.reserve(2 * whole.size());
  }
  if (writer.puts_every_item() && parts.is_default()) {
    put_default_report(text, writer, times, used_places,
                       std::make_index_sequence<default_segments.size()>());
    return {};
  }
  if (writer.puts_every_item()) {
    put_report(text, writer, parts, times, used_places);
    return {};
  }
  add_report(text, writer, parts, times, used_places);
  return writer.failure();
}

// Ends the text that render_in() laid out, and passes its failure on.
std::exception_ptr finished(report_text& text, std::exception_ptr failure) {
  text.finish();
  return failure;
}

}  // namespace

std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::ostream& stream, report_text& text) {
  return finished(text, render_in(times, places, format, number_writer(stream), text));
}

std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::locale& locale, report_text& text) {
  return finished(text, render_in(times, places, format, number_writer(locale), text));
}

}  // namespace tarkel::timer::detail

namespace tarkel::timer {
namespace {

// format()'s text: a fresh string stream's, imbued with `locale`.
std::string formatted(const cpu_times& times, short places, const char* format,
                      const std::locale& locale) {
  detail::report_text text;
  if (const std::exception_ptr failure =
          detail::render(times, places, format, locale, text)) {
    std::rethrow_exception(failure);
  }
  return text.release();
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  return formatted(times, places, format.c_str(), std::locale());
}

std::string format(const cpu_times& times, short places, const std::string& format,
                   const std::locale& locale) {
  return formatted(times, places, format.c_str(), locale);
}

std::string format(const cpu_times& times, short places) {
  return formatted(times, places, default_format, std::locale());
}

}  // namespace tarkel::timer
