// The stream writer: a rendered report handed to a stream buffer, and the stream's
// state when that fails.
#include "stream_writer.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <ios>
#include <ostream>
#include <streambuf>

#include "renderer.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {
namespace {

// Hands `text` to `buffer` for as long as it takes bytes: one call where it takes the
// whole text. Returns whether it took all of it.
bool hand_over(std::streambuf& buffer, const report_text& text) {
  std::size_t taken = 0;
  while (taken < text.size()) {
    const std::streamsize put = buffer.sputn(
        text.data() + taken, static_cast<std::streamsize>(text.size() - taken));
    if (put <= 0) return false;
    taken += static_cast<std::size_t>(put);
  }
  return true;
}

// Left unwritten where it is 0 already, as on a stream that threads share for reports.
void reset_width(std::ostream& stream) {
  if (stream.width() != 0) stream.width(0);
}

// Leaves the stream of a report that failed with the exception being handled bad, with
// width 0. Returns whether the exception passes on: where badbit is in the stream's
// exceptions(), and always where it is none of C++'s, as a thread's cancellation is.
bool settle_failure(std::ostream& stream) {
  reset_width(stream);
  try {
    stream.setstate(std::ios_base::badbit);
  } catch (const std::ios_base::failure&) {
  }
  return !std::current_exception() || (stream.exceptions() & std::ios_base::badbit);
}

// Whether the stream takes output, once its tied stream is flushed: an output sentry's
// check, with no state of its own for a failed stream, which the standard libraries
// set differently.
bool takes_output(std::ostream& stream) {
  if (!stream.good()) return false;
  if (std::ostream* const tied = stream.tie()) tied->flush();
  return stream.good();
}

// Writes `text`, which a number's facet ended early with `facet_failed` where that is
// set, to the stream's buffer, and flushes a unitbuf stream. An output sentry's
// destructor would flush it too, but it throws a failed flush's exception out of a
// destructor.
void write_text(std::ostream& stream, const report_text& text,
                const std::exception_ptr& facet_failed) {
  if (!takes_output(stream)) return;
  std::streambuf& buffer = *stream.rdbuf();
  bool written = false;
  try {
    written = hand_over(buffer, text);
    if (stream.flags() & std::ios_base::unitbuf) {
      written = buffer.pubsync() != -1 && written;
    }
    if (facet_failed) std::rethrow_exception(facet_failed);
  } catch (...) {
    if (settle_failure(stream)) throw;
    return;
  }
  reset_width(stream);
  if (!written) stream.setstate(std::ios_base::badbit);  // throws where it is enabled
}

}  // namespace

void write_report(std::ostream& stream, const cpu_times& times, short places,
                  const char* format) {
  report_text text;
  // Memory running out for the text, a width the heap cannot hold included, passes on
  // before anything is written, and leaves the stream as it was.
  const std::exception_ptr facet_failed = render(times, places, format, stream, text);
  if (text.size() == 0 && !facet_failed) return;
  write_text(stream, text, facet_failed);
}

void write_line(std::ostream& stream, std::string_view line) {
  report_text text;
  const std::streamsize width = stream.width();
  const std::size_t padding = width > 0 && static_cast<std::size_t>(width) > line.size()
                                  ? static_cast<std::size_t>(width) - line.size()
                                  : 0;
  if (padding == 0) {
    text.add(line);
  } else if ((stream.flags() & std::ios_base::adjustfield) == std::ios_base::left) {
    text.add_padded(line, padding, stream.fill(), {});
  } else {
    text.add_padded({}, padding, stream.fill(), line);
  }
  text.finish();
  write_text(stream, text, nullptr);
}

}  // namespace tarkel::timer::detail

namespace tarkel::timer {
namespace {

// The default report without its line end: a cpu_times inserted in a stream.
constexpr auto default_line = [] {
  static_assert(default_format[sizeof default_format - 2] == '\n');
  std::array<char, sizeof default_format - 1> line{};
  for (std::size_t at = 0; at + 1 < line.size(); ++at) line[at] = default_format[at];
  return line;
}();

}  // namespace

std::ostream& operator<<(std::ostream& stream, const cpu_times& times) {
  detail::write_report(stream, times, default_decimal_places, default_line.data());
  return stream;
}

}  // namespace tarkel::timer
