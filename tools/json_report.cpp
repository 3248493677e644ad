/*
 * Builds the report by joining strings, from single values up to whole objects. Helpers named for
 * members return them without braces, so that callers can join them with others, while the rest
 * return a complete value. Text from the command line or the baseline passes through json_string,
 * which keeps the output valid UTF-8 whatever bytes come in. A value that is not to be had is
 * written as null, so its member stays in place.
 */
#include "json_report.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "statistics.hpp"
#include "tarkel/timer.hpp"
#include "usage_quantities.hpp"

namespace tarkel::tool {
namespace {

// The length of the well-formed UTF-8 sequence at `text`, or 0: no overlong forms, no
// surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds hold for the second byte alone. After E0 it starts at A0, since a lower one would
  // spell a code that fits in two bytes; after ED it stops at 9F, short of the surrogates from
  // U+D800. F0 and F4 likewise keep out overlong forms and codes past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The string's closing zero byte fails this range check and the one in the loop, so a sequence
  // cut short at the end is refused before anything past the zero is read.
  if (text[1] < low || text[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

constexpr char hex_digits[] = "0123456789abcdef";

// `text` as a JSON string. A byte that begins no UTF-8 sequence becomes U+FFFD; sets
// `lossy` when one does.
std::string json_string(const char* text, bool& lossy) {
  std::string result = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t at = 0; bytes[at] != 0;) {
    const unsigned char byte = bytes[at];
    const std::size_t length = utf8_sequence(bytes + at);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      lossy = true;
      // Only one byte is passed over, so that a good character right after a broken sequence
      // survives. The bytes E2 82 followed by 'x' give two U+FFFD and then the 'x'.
      ++at;
    } else if (byte == '"' || byte == '\\') {
      result += {'\\', static_cast<char>(byte)};
      ++at;
    } else if (byte < 0x20) {
      result += {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 15]};
      ++at;
    } else {
      result.append(text + at, length);
      at += length;
    }
  }
  return result + "\"";
}

std::string hex_string(const char* text) {
  std::string result = "\"";
  for (const auto* byte = reinterpret_cast<const unsigned char*>(text); *byte != 0;
       ++byte) {
    result += {hex_digits[*byte >> 4], hex_digits[*byte & 15]};
  }
  return result + "\"";
}

// "command", and "command_bytes" where "command" could not hold every byte.
std::string command_members(char** argv) {
  std::string strings;
  // Whether the hex form is needed is known only after the last word, so both are built in one
  // pass. One lossy word brings in the hex of all the words, which keeps the two arrays alike in
  // length and order.
  std::string hex;
  bool lossy = false;
  for (char** word = argv; *word != nullptr; ++word) {
    const char* separator = word == argv ? "" : ",";
    strings += separator + json_string(*word, lossy);
    hex += separator + hex_string(*word);
  }
  std::string members = "\"command\":[" + strings + "]";
  if (lossy) members += ",\"command_bytes\":[" + hex + "]";
  return members;
}

// Nanoseconds as seconds, exactly.
std::string seconds(timer::nanosecond_count nanoseconds) {
  const bool negative = nanoseconds < 0;
  // Negating as unsigned also works for the lowest value, whose magnitude does not fit the signed
  // type.
  const auto magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                  : static_cast<std::uint64_t>(nanoseconds);
  std::string fraction = std::to_string(magnitude % 1'000'000'000);
  // Zeros in front keep the fraction at nine digits. For 1'050'000'000 ns the remainder is
  // 50000000, eight digits, so one zero is added and the result is 1.050000000.
  fraction.insert(0, 9 - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(magnitude / 1'000'000'000) + "." +
         fraction;
}

// The report language's %p, which the tool reads in the classic locale, or null.
std::string percent(const timer::cpu_times& times) {
  const std::string text = timer::format(times, 1, "%p");
  return text == "n/a" ? "null" : text;
}

// The members of one run's record, without braces.
std::string run_members(const finished_command& command) {
  std::string members =
      "\"exit_status\":" + std::to_string(command.exit_status) +
      ",\"signal\":" + (command.signal == 0 ? "null" : std::to_string(command.signal)) +
      ",\"wall_seconds\":" + seconds(command.times.wall) +
      ",\"user_seconds\":" + seconds(command.times.user) +
      ",\"system_seconds\":" + seconds(command.times.system) +
      ",\"cpu_percent\":" + percent(command.times);
  for (const usage_quantity& quantity : usage_quantities) {
    members += ",\"" + std::string(quantity.key) +
               "\":" + std::to_string(quantity.value(command));
  }
  return members;
}

// The member pointer picks wall, user or system time out of each statistic, so that one function
// serves all three. The deviation is optional and is null where there is none.
std::string time_statistics(const series_statistics& statistics,
                            timer::nanosecond_count timer::cpu_times::*field) {
  const auto& deviation = statistics.standard_deviation;
  return "{\"mean\":" + seconds(statistics.mean.times.*field) +
         ",\"standard_deviation\":" + (deviation ? seconds(*deviation.*field) : "null") +
         ",\"median\":" + seconds(statistics.median.times.*field) +
         ",\"min\":" + seconds(statistics.min.times.*field) +
         ",\"max\":" + seconds(statistics.max.times.*field) + "}";
}

std::string statistics_object(const std::optional<series_statistics>& statistics) {
  if (!statistics) return "null";
  return "{\"wall_seconds\":" + time_statistics(*statistics, &timer::cpu_times::wall) +
         ",\"user_seconds\":" + time_statistics(*statistics, &timer::cpu_times::user) +
         ",\"system_seconds\":" +
         time_statistics(*statistics, &timer::cpu_times::system) +
         ",\"max_resident_kib\":" +
         std::to_string(usage_quantity_of('M')->value(statistics->max)) + "}";
}

// Six significant digits: 1.0234567 is written as 1.02346. Unlike the times, which seconds()
// writes exactly, these are estimates and limits held as doubles.
std::string json_number(std::optional<double> value) {
  if (!value) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", *value);
  return text;
}

std::string comparison_object(const compared_series& against) {
  bool lossy = false;
  std::string command;
  for (const std::string& word : against.before.command) {
    // Even an empty word adds its two quotes, so `command` is empty only before the first word,
    // and the comma test holds.
    command += (command.empty() ? "" : ",") + json_string(word.c_str(), lossy);
  }
  return "{\"baseline_file\":" + json_string(against.before.file.c_str(), lossy) +
         ",\"baseline_command\":[" + command + "]" +
         ",\"baseline_runs\":" + std::to_string(against.before.runs.size()) + "," +
         comparison_members(against.compared) + "}";
}

}  // namespace

std::string comparison_members(const comparison& compared) {
  std::string members;
  for (std::size_t at = 0; at < quantity_count; ++at) {
    // The index serves both as the place in `estimates` and as the quantity's enumerator, so the
    // two orders must agree or a ratio would appear under another quantity's name.
    const ratio_estimate& estimate = compared.estimates[at];
    members += (at == 0 ? "\"" : ",\"") +
               std::string(name_of(static_cast<quantity>(at))) +
               "\":{\"ratio\":" + json_number(estimate.ratio) +
               ",\"low\":" + json_number(estimate.low) +
               ",\"high\":" + json_number(estimate.high) + "}";
  }
  // Stays null when no gate was asked for, which differs from a gate that was set and did not
  // trip.
  std::string gate = "null";
  if (compared.gated) {
    gate = "{\"on\":\"" + std::string(name_of(compared.gated->on)) +
           "\",\"max_slowdown_percent\":" +
           json_number(compared.gated->max_slowdown_percent) +
           ",\"tripped\":" + (compared.tripped ? "true" : "false") + "}";
  }
  return members + ",\"gate\":" + gate;
}

std::string command_json(char** argv) { return command_members(argv); }

std::string json_report_of(const finished_command& command, char** argv) {
  return "{" + command_members(argv) + "," + run_members(command) + "}\n";
}

std::string json_report_of(const series& done, const series_plan& plan, char** argv,
                           const compared_series* against) {
  std::string runs;
  for (const finished_command& run : done.measured) {
    runs += (runs.empty() ? "{" : ",{") + run_members(run) + "}";
  }
  // "planned_runs" is what the plan asked for, while "runs" has one record for each measured run
  // and can be shorter. Without a baseline the "comparison" member is left out altogether, not set
  // to null.
  return "{" + command_members(argv) +
         ",\"exit_status\":" + std::to_string(done.exit_status()) +
         ",\"planned_runs\":" + std::to_string(plan.runs) +
         ",\"warmup_runs\":" + std::to_string(plan.warmup_runs) +
         ",\"statistics\":" + statistics_object(statistics_of(done.measured)) +
         ",\"runs\":[" + runs + "]" +
         (against != nullptr ? ",\"comparison\":" + comparison_object(*against) : "") +
         "}\n";
}

}  // namespace tarkel::tool
