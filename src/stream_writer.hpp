// The stream writer: a report written to an std::ostream in one write.
#ifndef TARKEL_TIMER_SRC_STREAM_WRITER_HPP
#define TARKEL_TIMER_SRC_STREAM_WRITER_HPP

#include <iosfwd>
#include <string_view>

#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {

// Writes the report of `times` under `format`, read up to its first NUL, with `places`,
// to `stream` in its own formatting state. The whole text is rendered first and then
// handed to the stream buffer at once. The stream's flags, precision and fill are only
// read; a report that writes resets its width to 0, as any formatted insertion does.
void write_report(std::ostream& stream, const cpu_times& times, short places,
                  const char* format);

// Writes `line` as write_report() writes a report, a width padding the whole line with
// the stream's fill, on the side its adjustfield says.
void write_line(std::ostream& stream, std::string_view line);

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_STREAM_WRITER_HPP
