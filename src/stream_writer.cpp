// The stream writer: a rendered report handed to a stream buffer, and the stream's
// state when the buffer or a number's facet fails.
#include "stream_writer.hpp"

#include <cstddef>
#include <exception>
#include <ios>
#include <ostream>

#include "renderer.hpp"
#include "tarkel/timer.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tarkel::timer::detail {
namespace {

// Sets `state` without throwing the stream's failure for it.
void set_quietly(std::ostream& stream, std::ios_base::iostate state) {
  try {
    stream.setstate(state);
  } catch (const std::ios_base::failure&) {
  }
}

// Where an item failed, and how: the buffer took less, or the buffer or a facet threw.
struct failed_item {
  std::size_t offset;    // where the failed item starts, or the first byte not taken
  bool items_follow;     // the failed item is not the report's last
  bool threw;            // an exception is being handled
  bool width_already_0;  // the failed item had reset the width before it wrote
};

// Leaves the stream as this standard library's own insertions leave it when the item at
// `failure` fails. Returns whether the exception being handled passes on.
bool settle_failure(std::ostream& stream, const report_text& text, bool had_width,
                    const failed_item& failure) {
  const std::ios_base::iostate mask = stream.exceptions();
  const bool throws_on_bad = (mask & std::ios_base::badbit) != 0;
  const bool in_first_item = text.size() == 0 || failure.offset < text.first_end();
#if defined(_LIBCPP_VERSION)
  // libc++ resets the width only after an item is written whole; a failed write sets
  // badbit and failbit, an exception badbit; either throws only where badbit does.
  if (had_width && !in_first_item) stream.width(0);
  if (failure.threw) {
    set_quietly(stream, std::ios_base::badbit);
    return throws_on_bad;
  }
  const std::ios_base::iostate state = std::ios_base::badbit | std::ios_base::failbit;
  if (throws_on_bad) stream.setstate(state);
  set_quietly(stream, state);
  return false;
#else
  // libstdc++ resets the width after an item is written, or a number's before it writes,
  // and a throw skips the reset. A failed item sets badbit; the next item's sentry then
  // adds failbit.
  const bool item_throws = failure.threw || throws_on_bad;
  if (had_width && (!in_first_item || failure.width_already_0 || !item_throws)) {
    stream.width(0);
  }
  const std::ios_base::iostate state =
      failure.items_follow && !(failure.threw && throws_on_bad)
          ? std::ios_base::badbit | std::ios_base::failbit
          : std::ios_base::badbit;
  if (!failure.threw) {
    stream.setstate(state);
    return false;
  }
  set_quietly(stream, std::ios_base::badbit);
  if (throws_on_bad) return true;
  stream.setstate(state);  // the next item's sentry, which may throw its own failure
  return false;
#endif
}

// Hands the whole text to the stream buffer, for as long as it takes bytes: one call
// where the buffer takes the whole text. The stream ends in the state, and with the
// width, that one formatted insertion per item would have left. `facet_failed` is the
// exception of a number's facet that ended the text early, if any.
void write_text(std::ostream& stream, const report_text& text,
                const std::exception_ptr& facet_failed, bool items_follow) {
  const std::ostream::sentry writable(stream);
  if (!writable) return;
  const bool had_width = stream.width() != 0;
  std::size_t taken = 0;
  // The buffer failed at `taken`: a number there had reset the width before it wrote.
  const auto buffer_failure = [&](bool threw) {
    return failed_item{taken, taken < text.last_start() || facet_failed, threw,
                       text.first_is_number()};
  };
  try {
    while (taken < text.size()) {
      const std::streamsize put = stream.rdbuf()->sputn(
          text.data() + taken, static_cast<std::streamsize>(text.size() - taken));
      if (put <= 0) break;
      taken += static_cast<std::size_t>(put);
    }
#if defined(__GLIBCXX__)
  } catch (const abi::__forced_unwind&) {
    // A thread's cancellation always passes on.
    set_quietly(stream, std::ios_base::badbit);
    throw;
#endif
  } catch (...) {
    if (settle_failure(stream, text, had_width, buffer_failure(true))) throw;
    return;
  }
  if (taken < text.size()) {
    settle_failure(stream, text, had_width, buffer_failure(false));
    return;
  }
  if (!facet_failed) {
    if (had_width && taken > 0) stream.width(0);
    return;
  }
  try {
    std::rethrow_exception(facet_failed);
  } catch (...) {
    if (settle_failure(stream, text, had_width, {taken, items_follow, true, false}))
      throw;
  }
}

}  // namespace

void write_report(std::ostream& stream, const cpu_times& times, short places,
                  const char* format) {
  report_text text;
  const render_failure failure = render(times, places, format, stream, text);
  if (text.size() == 0 && !failure.facet) return;
  write_text(stream, text, failure.facet, failure.items_follow);
}

}  // namespace tarkel::timer::detail
