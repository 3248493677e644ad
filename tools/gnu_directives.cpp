#include "gnu_directives.hpp"

#include "tarkel/timer.hpp"
#include "usage_quantities.hpp"

namespace tarkel::tool {
namespace {

std::string two_digits(timer::nanosecond_count n) {
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Seconds as GNU time shows them: truncated to hundredths.
std::string gnu_seconds(timer::nanosecond_count nanoseconds) {
  const auto hundredths = nanoseconds / 10'000'000;
  return std::to_string(hundredths / 100) + "." + two_digits(hundredths % 100);
}

// GNU time's %E: minutes, seconds and hundredths under an hour, else hours, minutes and
// whole seconds.
std::string gnu_clock(timer::nanosecond_count nanoseconds) {
  const auto hundredths = nanoseconds / 10'000'000;
  const auto seconds = hundredths / 100;
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60) + "." +
           two_digits(hundredths % 100);
  }
  return std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
         two_digits(seconds % 60);
}

// GNU time's %P: a whole percentage, truncated, from milliseconds, or from microseconds
// under a millisecond of wall time; "?%" with no wall time at all.
std::string gnu_percent(const timer::cpu_times& times) {
  for (const timer::nanosecond_count unit : {1'000'000, 1'000}) {
    const auto wall = times.wall / unit;
    if (wall > 0) {
      return std::to_string((times.user / unit + times.system / unit) * 100 / wall) + "%";
    }
  }
  return "?%";
}

}  // namespace

std::optional<std::string> gnu_directive(char letter, const finished_command& command) {
  if (const usage_quantity* quantity = usage_quantity_of(letter)) {
    return std::to_string(quantity->value(command));
  }
  switch (letter) {
    case 'e':
      return gnu_seconds(command.times.wall);
    case 'E':
      return gnu_clock(command.times.wall);
    case 'U':
      return gnu_seconds(command.times.user);
    case 'S':
      return gnu_seconds(command.times.system);
    case 'P':
      return gnu_percent(command.times);
    default:
      return std::nullopt;
  }
}

}  // namespace tarkel::tool
