#include "command_line.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "failure.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::tool {
namespace {

constexpr const char* usage_line =
    "usage: tarkel-time [-pqvV] [-f FORMAT] [--places=N] [-r N [--warmup=N] [-i]] "
    "[--json]\n"
    "                   [--baseline=FILE [--max-slowdown=PCT [--gate-on=QUANTITY]]]\n"
    "                   [-o FILE [-a]] [--] COMMAND [ARG...]";

constexpr const char* help_before_default_format =
    "Runs COMMAND with its arguments, then reports the wall-clock time it took and the\n"
    "processor time it used, on standard error.\n"
    "\n"
    "  -f, --format=FORMAT  the report's format; \\n, \\t and \\\\ stand for a line\n"
    "                       feed, a tab and a backslash\n"
    "  -p, --portability    POSIX's report: real, user and sys seconds, one a line\n"
    "  -v, --verbose        a report of all the system tells of the command\n"
    "      --places=N       decimal places of the seconds, 0 to 9 (above 9 gives 9,\n"
    "                       negative the default): 6, or 2 with -p\n"
    "  -o, --output-file=FILE\n"
    "                       write the report to FILE, truncating it, instead of\n"
    "                       standard error\n"
    "  -a, --append         with -o, append to FILE\n"
    "  -q, --quiet          leave out the line that tells of a command that failed\n"
    "  -r, --runs=N         run COMMAND N times, and report statistics of the runs\n"
    "      --warmup=N       first run COMMAND N times without measuring it\n"
    "  -i, --ignore-failure go on with the runs after one that failed\n"
    "      --json           write the report as one JSON object\n"
    "      --baseline=FILE  with -r, compare the runs with those of FILE, an earlier\n"
    "                       series' --json report: each mean's ratio to FILE's, with\n"
    "                       its 95% confidence interval\n"
    "      --max-slowdown=PCT\n"
    "                       with --baseline, exit with 1 where the interval of the\n"
    "                       wall time's ratio lies wholly above 1 + PCT/100\n"
    "      --gate-on=QUANTITY\n"
    "                       the ratio --max-slowdown reads: wall, user, system, cpu\n"
    "                       (user + system) or rss (maximum resident set size)\n"
    "  -V, --version        show the version\n"
    "      --help           show this help\n"
    "\n"
    "Directives of FORMAT; every other character is copied as it is:\n"
    "  %w  wall-clock seconds\n"
    "  %u  user processor seconds of the command and its waited-for descendants\n"
    "  %s  system processor seconds, the same way\n"
    "  %t  total processor seconds, user plus system\n"
    "  %p  processor time as a percentage of wall time, or n/a under a millisecond\n"
    "and tarkel-time's own:\n"
    "  %M  maximum resident set size, in KiB\n"
    "  %x  the exit status that tarkel-time exits with\n"
    "  %C  the command and its arguments, joined by spaces\n"
    "and GNU time's, with its text:\n"
    "  %e %E %U %S %P  elapsed seconds, elapsed [h:]m:ss, user and system seconds,\n"
    "                  processor percentage\n"
    "  %K %D %X %Z %F %R %W %c %I %O %r %k  average total, data and text KiB, page\n"
    "                  size, major and minor faults, swaps, involuntary switches,\n"
    "                  file system inputs and outputs, socket messages received,\n"
    "                  signals delivered\n"
    "  %%  a percent sign\n"
    "%w %s %t %p keep the report language's meaning, not GNU time's.\n"
    "\n"
    "The default format is TIME, where that is set and not empty, else\n\"";

constexpr const char* help_after_default_format =
    "\".\n"
    "Before every report but -p's, a line tells of a command that exited with a\n"
    "status other than 0 or was ended by a signal, unless -q is given.\n"
    "The exit status is the command's, 128+N if signal N ended it, 127 if it was not\n"
    "found, 126 if it could not be run, and 125 if tarkel-time itself failed.\n"
    "A SIGINT, SIGQUIT, SIGTERM or SIGHUP meant for the command reaches it once, and\n"
    "the report is still written; see tarkel-time(1).\n";

early_exit usage_error(const std::string& message) {
  return {tool_failed, "", message + " (see tarkel-time --help)"};
}

// The backslash escapes of FORMAT: each letter after a backslash, and what it stands for.
constexpr std::pair<char, char> escapes[] = {{'n', '\n'}, {'t', '\t'}, {'\\', '\\'}};

std::string unescaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    const auto* escape =
        std::find_if(std::begin(escapes), std::end(escapes),
                     [&](const auto& e) { return *text == '\\' && e.first == text[1]; });
    if (escape == std::end(escapes)) {
      result += *text;
    } else {
      result += escape->second;
      ++text;
    }
  }
  return result;
}

// The inverse: `text` as it would be given to -f.
std::string escaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    const auto* escape = std::find_if(std::begin(escapes), std::end(escapes),
                                      [&](const auto& e) { return e.second == *text; });
    if (escape == std::end(escapes)) {
      result += *text;
    } else {
      result += {'\\', escape->first};
    }
  }
  return result;
}

std::string help() {
  return std::string(usage_line) + "\n\n" + help_before_default_format +
         escaped(timer::default_format) + help_after_default_format;
}

// A whole number from `lowest` to `highest`, all of `text`.
std::optional<long> parsed_number(const char* text, long lowest, long highest) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < lowest ||
      value > highest) {
    return std::nullopt;
  }
  return value;
}

// A percentage from 0 up, with or without a fraction, all of `text`.
std::optional<double> parsed_percentage(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0) ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The options that need another: a usage error, or nothing.
std::optional<early_exit> missing_companion(const options& parsed,
                                            std::optional<quantity> gate_on) {
  if (parsed.baseline != nullptr && !parsed.runs) {
    return usage_error("option '--baseline' needs -r");
  }
  if (parsed.gated && parsed.baseline == nullptr) {
    return usage_error("option '--max-slowdown' needs --baseline");
  }
  if (gate_on && !parsed.gated)
    return usage_error("option '--gate-on' needs --max-slowdown");
  return std::nullopt;
}

// The long options without a letter of their own.
enum : int {
  places_option = 256,
  help_option,
  warmup_option,
  json_option,
  baseline_option,
  max_slowdown_option,
  gate_on_option
};

// The options that take a whole number: their bounds, and where the number goes.
struct number_option {
  int option;
  long lowest;
  long highest;
  void (*store)(options& parsed, long value);
};

constexpr number_option number_options[] = {
    {places_option, SHRT_MIN, SHRT_MAX,
     [](options& parsed, long value) { parsed.places = static_cast<short>(value); }},
    {'r', 1, INT_MAX,
     [](options& parsed, long value) { parsed.runs = static_cast<int>(value); }},
    {warmup_option, 0, INT_MAX,
     [](options& parsed, long value) { parsed.warmup_runs = static_cast<int>(value); }},
};

const number_option* number_option_of(int option) {
  const auto* found =
      std::find_if(std::begin(number_options), std::end(number_options),
                   [&](const number_option& known) { return known.option == option; });
  return found == std::end(number_options) ? nullptr : found;
}

// "--p" is --portability, as in GNU time, though --places begins so too.
constexpr option long_options[] = {
    {"format", required_argument, nullptr, 'f'},
    {"p", no_argument, nullptr, 'p'},
    {"portability", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {"places", required_argument, nullptr, places_option},
    {"output-file", required_argument, nullptr, 'o'},
    {"append", no_argument, nullptr, 'a'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, help_option},
    {"runs", required_argument, nullptr, 'r'},
    {"warmup", required_argument, nullptr, warmup_option},
    {"ignore-failure", no_argument, nullptr, 'i'},
    {"json", no_argument, nullptr, json_option},
    {"baseline", required_argument, nullptr, baseline_option},
    {"max-slowdown", required_argument, nullptr, max_slowdown_option},
    {"gate-on", required_argument, nullptr, gate_on_option},
    {}};

// The option as it was typed in `word`: a long one up to its '=', or the short `letter`.
std::string typed_option(const char* word, int letter) {
  const std::string typed = word;
  if (typed.compare(0, 2, "--") == 0) return typed.substr(0, typed.find('='));
  return std::string{'-', static_cast<char>(letter)};
}

// Why getopt_long rejected the option it read from `word`. `letter` is 0 for a long
// option it does not know, or knows more than one of by that beginning.
std::string rejected_option(const char* word, int letter) {
  const std::string typed = typed_option(word, letter);
  if (letter == 0) {
    const auto begins_typed = [&](const option& known) {
      return std::string("--").append(known.name).compare(0, typed.size(), typed) == 0;
    };
    const auto matches =
        std::count_if(std::begin(long_options), std::end(long_options) - 1, begins_typed);
    return (matches > 1 ? "ambiguous option '" : "unknown option '") + typed + "'";
  }
  if (typed.compare(0, 2, "--") == 0) return "option '" + typed + "' takes no value";
  return "unknown option '" + typed + "'";
}

}  // namespace

std::variant<options, early_exit> parse(int argc, char** argv,
                                        const char* time_variable) {
  options parsed;
  std::optional<quantity> gate_on;
  // Each parse starts afresh: at optind 0, getopt_long forgets any earlier parse and
  // starts at argv[1].
  optind = 0;
  opterr = 0;
  // The leading '+' stops at the first operand: the rest belongs to the command. The
  // word being read is argv[optind] until getopt_long has read all of it.
  for (;;) {
    const int at = std::max(optind, 1);
    const char* word = at < argc ? argv[at] : "";
    const int option = getopt_long(argc, argv, "+:f:pvo:aqVr:i", long_options, nullptr);
    if (option == -1) break;
    if (const number_option* number = number_option_of(option)) {
      const auto value = parsed_number(optarg, number->lowest, number->highest);
      if (!value) {
        return usage_error("option '" + typed_option(word, option) +
                           "' takes a whole number from " +
                           std::to_string(number->lowest) + " to " +
                           std::to_string(number->highest) + ", not '" + optarg + "'");
      }
      number->store(parsed, *value);
      continue;
    }
    switch (option) {
      case 'f':
        parsed.kind = report_kind::custom;
        parsed.format = unescaped(optarg);
        break;
      case 'p':
        parsed.kind = report_kind::portable;
        break;
      case 'v':
        parsed.verbose = true;
        break;
      case 'o':
        parsed.output = optarg;
        break;
      // Without -o there is nothing to append to, and GNU time goes on.
      case 'a':
        parsed.append = true;
        break;
      case 'q':
        parsed.quiet = true;
        break;
      case 'i':
        parsed.ignores_failure = true;
        break;
      case json_option:
        parsed.json = true;
        break;
      case baseline_option:
        parsed.baseline = optarg;
        break;
      case max_slowdown_option: {
        const auto percent = parsed_percentage(optarg);
        if (!percent) {
          return usage_error("option '" + typed_option(word, option) +
                             "' takes a percentage from 0 up, not '" + optarg + "'");
        }
        parsed.gated = gate{quantity::wall, *percent};
        break;
      }
      case gate_on_option:
        gate_on = quantity_named(optarg);
        if (!gate_on) {
          return usage_error("option '" + typed_option(word, option) +
                             "' takes wall, user, system, cpu or rss, not '" + optarg +
                             "'");
        }
        break;
      case 'V':
        return early_exit{0, "tarkel-time " TARKEL_TIMER_VERSION "\n", ""};
      case help_option:
        return early_exit{0, help(), ""};
      case ':':
        return usage_error("option '" + typed_option(word, optopt) + "' needs a value");
      default:
        return usage_error(rejected_option(word, optopt));
    }
  }
  if (optind == argc) return usage_error("no command to run");
  if (parsed.warmup_runs > INT_MAX - parsed.runs.value_or(1)) {
    return usage_error("--warmup and --runs together take at most " +
                       std::to_string(INT_MAX) + " runs");
  }
  if (const auto error = missing_companion(parsed, gate_on)) return *error;
  if (gate_on) parsed.gated->on = *gate_on;
  if (parsed.kind == report_kind::standard && time_variable != nullptr &&
      *time_variable != '\0') {
    parsed.kind = report_kind::custom;
    parsed.format = unescaped(time_variable);
  }
  parsed.command = argv + optind;
  return parsed;
}

}  // namespace tarkel::tool
