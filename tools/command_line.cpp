/*
 * Turns argv into either the options of a run or an early exit with a status and text. One table
 * of options drives it: getopt_long's letters and long options are both built from its rows, and
 * the key that getopt_long returns leads back to a row, whose action stores the value or ends the
 * parse. Checks that involve more than one option wait until the loop is over, so they hold
 * whatever order the options were typed in. The parse works through getopt_long's globals (optind,
 * opterr, optarg, optopt), so two parses must not overlap.
 */
#include "command_line.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "command_words.hpp"
#include "failure.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::tool {
namespace {

// Has no line feed at its end: help() adds the blank line that follows it.
constexpr const char* usage_line =
    "usage: tarkel-time [-pqvV] [-f FORMAT] [--places=N] [-r N [--warmup=N] [-i]] "
    "[--json]\n"
    "                   [--baseline=FILE | --compare=COMMAND...]\n"
    "                   [--max-slowdown=PCT [--gate-on=QUANTITY]] [--prepare=COMMAND]\n"
    "                   [--export-markdown=FILE] [--export-csv=FILE]\n"
    "                   [-o FILE [-a]] [--] COMMAND [ARG...]";

// Ends in an opening quote, as help() puts the default format right after it;
// help_after_default_format begins with the closing quote.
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
    "      --compare=COMMAND\n"
    "                       with -r, also run COMMAND, split into words as sh splits\n"
    "                       them, in rounds with the others, and compare it with the\n"
    "                       first command, the baseline; may be given more than once\n"
    "      --max-slowdown=PCT\n"
    "                       with --baseline or --compare, exit with 1 where the\n"
    "                       interval of the wall time's ratio lies wholly above\n"
    "                       1 + PCT/100\n"
    "      --gate-on=QUANTITY\n"
    "                       the ratio --max-slowdown reads: wall, user, system, cpu\n"
    "                       (user + system) or rss (maximum resident set size)\n"
    "      --prepare=COMMAND\n"
    "                       run COMMAND, split the same way, before every run,\n"
    "                       unmeasured\n"
    "      --export-markdown=FILE\n"
    "                       with -r, also write a Markdown table of the statistics\n"
    "                       and the ratios to FILE\n"
    "      --export-csv=FILE\n"
    "                       with -r, the same table as CSV\n"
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

// The text goes into the complaint and the output stays empty. The hint about --help is added
// here, so callers pass a message without it or a full stop.
early_exit usage_error(const std::string& message) {
  return {tool_failed, "", message + " (see tarkel-time --help)"};
}

// The backslash escapes of FORMAT: each letter after a backslash, and what it stands for.
constexpr std::pair<char, char> escapes[] = {{'n', '\n'}, {'t', '\t'}, {'\\', '\\'}};

// Reads left to right and replaces a pair of characters at a time. A backslash before a letter
// that `escapes` lacks is copied, and so is that letter: \q stays \q.
std::string unescaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    // `*text` is not the terminator here, so `text[1]` can be read. After a backslash that ends
    // the text it is the terminator, which matches no escape, and the backslash is copied.
    const auto* escape =
        std::find_if(std::begin(escapes), std::end(escapes),
                     [&](const auto& e) { return *text == '\\' && e.first == text[1]; });
    if (escape == std::end(escapes)) {
      result += *text;
    } else {
      result += escape->second;
      // Steps over the backslash, and the loop then steps over the letter. So two backslashes and
      // an n give one backslash and an n, not a backslash and a line feed.
      ++text;
    }
  }
  return result;
}

// The inverse: `text` as it would be given to -f.
std::string escaped(const char* text) {
  std::string result;
  for (; *text != '\0'; ++text) {
    // Searches by what the escape stands for, where unescaped() searches by its letter. A
    // backslash is itself in the table, so it comes out doubled and the result reads back
    // unchanged.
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

// The default format is shown escaped, so that its line feeds and tabs appear as a user would type
// them after -f.
std::string help() {
  return std::string(usage_line) + "\n\n" + help_before_default_format +
         escaped(timer::default_format) + help_after_default_format;
}

// A whole number from `lowest` to `highest`, all of `text`.
std::optional<long> parsed_number(const char* text, long lowest, long highest) {
  char* end = nullptr;
  // strtol sets errno on a failure but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // `end == text` catches a text without digits, the empty one included, and `*end` catches a
  // rest, as in "12x". The ERANGE test is needed because strtol then returns the nearest long,
  // which could lie within the bounds.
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
  // strtod also reads "nan" and "inf". Written as !(value >= 0), the test rejects a NaN too, since
  // each comparison with it is false; value < 0 would let it pass. isfinite then rejects infinity.
  if (end == text || *end != '\0' || errno == ERANGE || !(value >= 0) ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A parse in progress: the options read so far, and what is settled once all are read.
struct reading {
  options parsed;
  // Kept apart from `parsed.gated` because --gate-on may be typed before --max-slowdown, whose
  // action writes a whole new gate. parse() joins the two after the loop.
  std::optional<quantity> gate_on;
};

// What an option does with its value (null where it takes none), the option being
// `typed` as it was typed: nothing once it is stored, or an early exit.
using option_action = std::optional<early_exit> (*)(reading& read, const char* value,
                                                    const std::string& typed);

// An option that sets `field` to `value`.
template <auto field, auto value>
std::optional<early_exit> set(reading& read, const char*, const std::string&) {
  // `field` is a pointer to a member of options, so each pair of arguments makes a function of its
  // own that fits option_action. An option given twice simply stores again, and between -f and -p
  // the later one decides the kind.
  read.parsed.*field = value;
  return std::nullopt;
}

// An option whose value is kept in `field` as it is.
template <auto field>
std::optional<early_exit> kept(reading& read, const char* value, const std::string&) {
  // Stores the pointer, not a copy of the text, so argv must outlive the options.
  read.parsed.*field = value;
  return std::nullopt;
}

// An option that takes a whole number from `lowest` to `highest`, stored in `field`.
template <typename Stored, long lowest, long highest, auto field>
std::optional<early_exit> whole_number(reading& read, const char* value,
                                       const std::string& typed) {
  // `value` is not null here, as the rows that use this have required_argument.
  const auto number = parsed_number(value, lowest, highest);
  if (!number) {
    return usage_error("option '" + typed + "' takes a whole number from " +
                       std::to_string(lowest) + " to " + std::to_string(highest) +
                       ", not '" + value + "'");
  }
  // The bounds are checked before the cast, so it loses nothing as long as a row's bounds fit
  // `Stored`: SHRT_MIN to SHRT_MAX for a short, for example.
  read.parsed.*field = static_cast<Stored>(*number);
  return std::nullopt;
}

// An option that takes a command in one string, split into `words`.
std::optional<early_exit> command_of(std::vector<std::string>& words, const char* value,
                                     const std::string& typed) {
  auto split = command_words(value);
  // command_words gives either the words or, as a string, the reason that it refused the text; the
  // reason ends the message.
  if (const auto* why = std::get_if<std::string>(&split)) {
    return usage_error("option '" + typed +
                       "' takes a command as sh would split it, not '" + value +
                       "': " + *why);
  }
  words = std::move(std::get<std::vector<std::string>>(split));
  return std::nullopt;
}

std::optional<early_exit> read_format(reading& read, const char* value,
                                      const std::string&) {
  // The kind changes even where the value is empty, so -f '' gives an empty format and TIME is not
  // consulted.
  read.parsed.kind = report_kind::custom;
  read.parsed.format = unescaped(value);
  return std::nullopt;
}

std::optional<early_exit> read_max_slowdown(reading& read, const char* value,
                                            const std::string& typed) {
  const auto percent = parsed_percentage(value);
  if (!percent) {
    return usage_error("option '" + typed + "' takes a percentage from 0 up, not '" +
                       value + "'");
  }
  // Wall time is the quantity unless --gate-on names another, which parse() puts in after the
  // loop. The percentage is kept as typed: 5 means 5 percent, not 0.05.
  read.parsed.gated = gate{quantity::wall, *percent};
  return std::nullopt;
}

std::optional<early_exit> read_gate_on(reading& read, const char* value,
                                       const std::string& typed) {
  // The result is stored before it is tested; an empty one ends the parse, so it does not reach
  // the later checks.
  read.gate_on = quantity_named(value);
  if (!read.gate_on) {
    return usage_error("option '" + typed +
                       "' takes wall, user, system, cpu or rss, not '" + value + "'");
  }
  return std::nullopt;
}

std::optional<early_exit> read_compare(reading& read, const char* value,
                                       const std::string& typed) {
  // Each --compare adds an entry of its own, which command_of fills at once, before another
  // emplace_back could move it.
  return command_of(read.parsed.compared.emplace_back(), value, typed);
}

std::optional<early_exit> read_prepare(reading& read, const char* value,
                                       const std::string& typed) {
  // Unlike --compare, a second --prepare replaces the words of the first.
  return command_of(read.parsed.prepare, value, typed);
}

std::optional<early_exit> show_version(reading&, const char*, const std::string&) {
  // Ends the parse at once: options after it are not read, and no command is needed. An error in
  // an option before it is reported instead.
  return early_exit{0, "tarkel-time " TARKEL_TIMER_VERSION "\n", ""};
}

std::optional<early_exit> show_help(reading&, const char*, const std::string&) {
  return early_exit{0, help(), ""};
}

// To add an option, add a row to option_table; getopt_long's letters and long options follow from
// it. Rows may share a key, as the two of 'p' do, if they also share the action and has_argument.
struct option_entry {
  const char* name;  // the long option's
  int has_argument;  // getopt_long's no_argument or required_argument
  int key;           // the short option's letter, or a number above every letter
  option_action act;
};

// The keys of the long options without a letter of their own.
enum : int {
  // One above 255, the greatest unsigned char where a byte has 8 bits. short_options() tells by
  // this which keys are not letters, so new keys must stay above it too.
  places_option = 256,
  help_option,
  warmup_option,
  json_option,
  baseline_option,
  max_slowdown_option,
  gate_on_option,
  compare_option,
  prepare_option,
  export_markdown_option,
  export_csv_option
};

// "--p" is --portability, as in GNU time, though --places begins so too. -a without -o
// has nothing to append to, and GNU time goes on.
constexpr option_entry option_table[] = {
    {"format", required_argument, 'f', read_format},
    {"p", no_argument, 'p', set<&options::kind, report_kind::portable>},
    {"portability", no_argument, 'p', set<&options::kind, report_kind::portable>},
    {"verbose", no_argument, 'v', set<&options::verbose, true>},
    {"places", required_argument, places_option,
     whole_number<short, SHRT_MIN, SHRT_MAX, &options::places>},
    {"output-file", required_argument, 'o', kept<&options::output>},
    {"append", no_argument, 'a', set<&options::append, true>},
    {"quiet", no_argument, 'q', set<&options::quiet, true>},
    {"version", no_argument, 'V', show_version},
    {"help", no_argument, help_option, show_help},
    {"runs", required_argument, 'r', whole_number<int, 1, INT_MAX, &options::runs>},
    {"warmup", required_argument, warmup_option,
     whole_number<int, 0, INT_MAX, &options::warmup_runs>},
    {"ignore-failure", no_argument, 'i', set<&options::ignores_failure, true>},
    {"json", no_argument, json_option, set<&options::json, true>},
    {"baseline", required_argument, baseline_option, kept<&options::baseline>},
    {"max-slowdown", required_argument, max_slowdown_option, read_max_slowdown},
    {"gate-on", required_argument, gate_on_option, read_gate_on},
    {"compare", required_argument, compare_option, read_compare},
    {"prepare", required_argument, prepare_option, read_prepare},
    {"export-markdown", required_argument, export_markdown_option,
     kept<&options::markdown_file>},
    {"export-csv", required_argument, export_csv_option, kept<&options::csv_file>},
};

// Gives the first row with the key, which is enough as rows with the same key act alike.
// getopt_long's '?' is no row's key, so a rejected option gives null.
const option_entry* entry_of(int key) {
  const auto* found =
      std::find_if(std::begin(option_table), std::end(option_table),
                   [&](const option_entry& entry) { return entry.key == key; });
  return found == std::end(option_table) ? nullptr : found;
}

// getopt_long's table of the long options, ending in a zeroed one.
const std::vector<option>& long_options() {
  // Built on the first call and unchanged afterwards, so the pointer that parse() takes from
  // data() stays valid.
  static const std::vector<option> table = [] {
    std::vector<option> built;
    for (const option_entry& entry : option_table) {
      // With a null flag pointer, getopt_long returns the last member, the key, just as it returns
      // the letter of a short option.
      built.push_back({entry.name, entry.has_argument, nullptr, entry.key});
    }
    built.push_back({});
    return built;
  }();
  return table;
}

// getopt_long's letters. The leading '+' stops at the first operand, as the rest belongs
// to the command; the ':' tells a missing value from an unknown option.
std::string short_options() {
  // With the table as it stands, the result is "+:f:pvo:aqVr:i".
  std::string letters = "+:";
  for (const option_entry& entry : option_table) {
    // Passes over the keys without a letter, and over a letter already added: 'p' has two rows but
    // must appear once. The size test comes first, since the cast to char would turn a large key
    // into some other character.
    if (entry.key > UCHAR_MAX ||
        letters.find(static_cast<char>(entry.key)) != std::string::npos) {
      continue;
    }
    letters += static_cast<char>(entry.key);
    if (entry.has_argument == required_argument) letters += ':';
  }
  return letters;
}

// The option as it was typed in `word`: a long one up to its '=', or the short `letter`.
std::string typed_option(const char* word, int letter) {
  // Gives "--places" for "--places=3", and an abbreviation as it was typed: "--pla" for "--pla=3".
  // Short options may share a word, as in -qv, so there the letter tells which one is meant.
  const std::string typed = word;
  if (typed.compare(0, 2, "--") == 0) return typed.substr(0, typed.find('='));
  return std::string{'-', static_cast<char>(letter)};
}

// Why getopt_long rejected the option it read from `word`. `letter` is 0 for a long
// option it does not know, or knows more than one of by that beginning.
std::string rejected_option(const char* word, int letter) {
  const std::string typed = typed_option(word, letter);
  if (letter == 0) {
    // True where the typed text is the beginning of "--" and the option's name, which is how
    // getopt_long matches abbreviations. So "--ver" matches both verbose and version, and is
    // ambiguous.
    const auto begins_typed = [&](const option_entry& known) {
      return std::string("--").append(known.name).compare(0, typed.size(), typed) == 0;
    };
    const auto matches =
        std::count_if(std::begin(option_table), std::end(option_table), begins_typed);
    return (matches > 1 ? "ambiguous option '" : "unknown option '") + typed + "'";
  }
  // A long option with a letter or key in `letter` is a known one, rejected because it was given a
  // value that it does not take, as in "--quiet=1".
  if (typed.compare(0, 2, "--") == 0) return "option '" + typed + "' takes no value";
  return "unknown option '" + typed + "'";
}

// The options that need another, or exclude one: a usage error, or nothing.
std::optional<early_exit> missing_companion(const reading& read) {
  // The first rule broken is the one reported. --max-slowdown with --compare but without -r passes
  // the gate's check and is caught by the check of --compare.
  const options& parsed = read.parsed;
  const bool compares = !parsed.compared.empty();
  if (parsed.baseline != nullptr && !parsed.runs) {
    return usage_error("option '--baseline' needs -r");
  }
  if (parsed.gated && parsed.baseline == nullptr && !compares) {
    return usage_error("option '--max-slowdown' needs --baseline or --compare");
  }
  if (read.gate_on && !parsed.gated) {
    return usage_error("option '--gate-on' needs --max-slowdown");
  }
  if (compares && !parsed.runs) return usage_error("option '--compare' needs -r");
  if (compares && parsed.baseline != nullptr) {
    return usage_error("options '--compare' and '--baseline' exclude each other");
  }
  if (parsed.markdown_file != nullptr && !parsed.runs) {
    return usage_error("option '--export-markdown' needs -r");
  }
  if (parsed.csv_file != nullptr && !parsed.runs) {
    return usage_error("option '--export-csv' needs -r");
  }
  return std::nullopt;
}

// Each round runs every command, and the runs of a series are counted in an int.
std::optional<early_exit> too_many_runs(const options& parsed) {
  // Without -r the command runs once.
  const int runs = parsed.runs.value_or(1);
  // Subtracts rather than adds, as the sum of two ints could overflow. `runs` is at least 1, so
  // the difference itself cannot.
  if (parsed.warmup_runs > INT_MAX - runs) {
    return usage_error("--warmup and --runs together take at most " +
                       std::to_string(INT_MAX) + " runs");
  }
  // One more than the --compare commands, for the command that the operands give.
  const auto commands = static_cast<long long>(parsed.compared.size()) + 1;
  // The product is taken in long long, since it may exceed an int. With two --compare there are 3
  // commands, and a 32-bit int allows 2147483647 / 3 = 715827882 rounds, warm-up included.
  if ((static_cast<long long>(parsed.warmup_runs) + runs) * commands > INT_MAX) {
    return usage_error("--warmup and --runs together take at most " +
                       std::to_string(INT_MAX / commands) + " rounds of " +
                       std::to_string(commands) + " commands");
  }
  return std::nullopt;
}

}  // namespace

std::variant<options, early_exit> parse(int argc, char** argv,
                                        const char* time_variable) {
  reading read;
  const std::string letters = short_options();
  // Each parse starts afresh: at optind 0, getopt_long forgets any earlier parse and
  // starts at argv[1]. The word being read is argv[optind] until getopt_long has read
  // all of it.
  optind = 0;
  // Stops getopt_long from printing messages of its own; the early exit carries the complaint
  // instead.
  opterr = 0;
  for (;;) {
    // The word is noted before the call, which may move optind past it. optind is still 0 before
    // the first call, where reading begins at argv[1].
    const int at = std::max(optind, 1);
    const char* word = at < argc ? argv[at] : "";
    const int key =
        getopt_long(argc, argv, letters.c_str(), long_options().data(), nullptr);
    // No options are left: the first operand, a "--" or the end of argv was reached.
    if (key == -1) break;
    // Comes back instead of '?' for a missing value because of the ':' near the start of the
    // letters. optopt then holds the option's key, which typed_option uses only for a short one.
    if (key == ':') {
      return usage_error("option '" + typed_option(word, optopt) + "' needs a value");
    }
    const option_entry* entry = entry_of(key);
    if (entry == nullptr) return usage_error(rejected_option(word, optopt));
    // getopt_long sets optarg to null for an option without a value. The first action that returns
    // an early exit ends the parse, so the leftmost error is the one reported.
    if (auto early = entry->act(read, optarg, typed_option(word, key))) return *early;
  }
  if (optind == argc) return usage_error("no command to run");
  if (const auto error = too_many_runs(read.parsed)) return *error;
  // Must come before the gate is completed below, as it refuses a --gate-on without
  // --max-slowdown, where `parsed.gated` would be empty.
  if (const auto error = missing_companion(read)) return *error;
  options& parsed = read.parsed;
  if (read.gate_on) parsed.gated->on = *read.gate_on;
  // The kind is still standard only if neither -f nor -p was given, so either of them outranks
  // TIME. TIME's escapes are replaced as -f's are.
  if (parsed.kind == report_kind::standard && time_variable != nullptr &&
      *time_variable != '\0') {
    parsed.kind = report_kind::custom;
    parsed.format = unescaped(time_variable);
  }
  // optind is the index of the first operand, past a "--" if there was one. The command ends where
  // argv does, at its null pointer.
  parsed.command = argv + optind;
  // `parsed` is a reference into `read`, so without the move the variant would be made from a
  // copy.
  return std::move(parsed);
}

}  // namespace tarkel::tool
