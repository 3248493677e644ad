#include "tarkel/timer.hpp"

#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <sstream>

#include "tarkel/chrono.hpp"

namespace tarkel::timer {
namespace {

constexpr nanosecond_count unavailable = -1;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

// Whole nanoseconds per clock tick, or -1 when ticks cannot be converted. Worked out
// once per process. Threads that race the first call all store the same value, so a
// relaxed word is enough: it publishes nothing else.
std::int64_t tick_factor() {
  static std::atomic<std::int64_t> cache{0};
  std::int64_t factor = cache.load(std::memory_order_relaxed);
  if (factor != 0) return factor;
  const std::int64_t ticks_per_second = ::sysconf(_SC_CLK_TCK);
  factor =
      ticks_per_second <= 0 ? unavailable : nanoseconds_per_second / ticks_per_second;
  if (factor == 0) factor = unavailable;
  cache.store(factor, std::memory_order_relaxed);
  return factor;
}

// Reads the clock, then times(). A failed times() still leaves a real `wall` reading.
void sample_cpu_times(cpu_times& current) {
  current.wall = chrono::steady_clock::now().time_since_epoch().count();
  tms ticks;
  if (::times(&ticks) == static_cast<clock_t>(-1)) {
    current.user = current.system = unavailable;
    return;
  }
  const std::int64_t user_ticks = std::int64_t{ticks.tms_utime} + ticks.tms_cutime;
  const std::int64_t system_ticks = std::int64_t{ticks.tms_stime} + ticks.tms_cstime;
  const std::int64_t factor = tick_factor();
  if (factor == unavailable) {
    current.user = current.system = unavailable;
    return;
  }
  current.user = user_ticks * factor;
  current.system = system_ticks * factor;
}

// Field by field; a -1 of an unavailable reading takes part like any other value.
cpu_times operator-(const cpu_times& later, const cpu_times& earlier) {
  return {later.wall - earlier.wall, later.user - earlier.user,
          later.system - earlier.system};
}

const std::string default_fmt(" %ws wall, %us user + %ss system = %ts CPU (%p%)\n");

// The exact sum of two 64-bit fields: no record can overflow it.
__extension__ using exact_sum = __int128;

short normalised_places(short places) {
  if (places > 9) return 9;
  if (places < 0) return default_decimal_places;
  return places;
}

double seconds(nanosecond_count count) {
  return static_cast<double>(count) / nanoseconds_per_second;
}

// Puts a stream's flags and precision back however the formatting ends.
class format_state_guard {
 public:
  explicit format_state_guard(std::ostream& stream)
      : stream_(stream), flags_(stream.flags()), precision_(stream.precision()) {}
  ~format_state_guard() {
    stream_.flags(flags_);
    stream_.precision(precision_);
  }
  format_state_guard(const format_state_guard&) = delete;
  format_state_guard& operator=(const format_state_guard&) = delete;

 private:
  std::ostream& stream_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
};

// What a report needs beyond the record's own fields, worked out once per report.
struct report_values {
  explicit report_values(const cpu_times& record)
      : times(record),
        total(exact_sum{record.user} + record.system),
        wall_seconds(seconds(record.wall)),
        total_seconds(static_cast<double>(total) / nanoseconds_per_second),
        // Decided in integers: exactly one millisecond passes.
        has_percentage(record.wall >= 1'000'000 && total >= 1'000'000),
        percentage(has_percentage ? total_seconds / wall_seconds * 100.0 : 0.0) {}

  const cpu_times& times;
  exact_sum total;
  double wall_seconds;
  double total_seconds;
  bool has_percentage;
  double percentage;
};

// Writes the item of the directive `letter` names; false when it names none.
bool write_directive(std::ostream& stream, char letter, const report_values& values,
                     short places) {
  switch (letter) {
    case 'w':
      stream << values.wall_seconds;
      return true;
    case 'u':
      stream << seconds(values.times.user);
      return true;
    case 's':
      stream << seconds(values.times.system);
      return true;
    case 't':
      stream << values.total_seconds;
      return true;
    case 'p':
      stream.precision(1);
      if (values.has_percentage) {
        stream << values.percentage;
      } else {
        stream << "n/a";
      }
      stream.precision(places);
      return true;
    default:
      return false;
  }
}

// Each literal byte is a formatted write of its own, so a stream width pads only the
// first item of a report, as it would any sequence of writes.
void show_time(const cpu_times& times, std::ostream& stream, const std::string& format,
               short places) {
  places = normalised_places(places);
  const format_state_guard guard(stream);
  stream.setf(std::ios_base::fixed, std::ios_base::floatfield);
  stream.precision(places);
  const report_values values(times);
  for (const char* at = format.c_str(); *at != '\0'; ++at) {
    if (*at == '%' && write_directive(stream, at[1], values, places)) {
      ++at;
    } else {
      stream << *at;
    }
  }
}

}  // namespace

std::string format(const cpu_times& times, short places, const std::string& format) {
  std::stringstream text;
  text.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  show_time(times, text, format, places);
  return text.str();
}

std::string format(const cpu_times& times, short places) {
  return format(times, places, default_fmt);
}

void cpu_timer::start() {
  stopped = false;
  sample_cpu_times(recorded);
}

void cpu_timer::stop() {
  if (stopped) return;
  stopped = true;
  cpu_times current;
  sample_cpu_times(current);
  recorded = current - recorded;
}

void cpu_timer::resume() {
  if (!stopped) return;
  const cpu_times kept = recorded;
  start();
  recorded = recorded - kept;
}

cpu_times cpu_timer::elapsed() const {
  if (stopped) return recorded;
  cpu_times current;
  sample_cpu_times(current);
  return current - recorded;
}

auto_cpu_timer::auto_cpu_timer(std::ostream& stream, short places)
    : report_places(places), report_stream(&stream), report_format(default_fmt) {
  start();
}

auto_cpu_timer::~auto_cpu_timer() {
  if (is_stopped()) return;
  stop();
  try {
    report();
  } catch (...) {
    // A destructor has no one to tell; the report is lost.
  }
}

void auto_cpu_timer::report() {
  show_time(elapsed(), *report_stream, report_format, report_places);
}

}  // namespace tarkel::timer
