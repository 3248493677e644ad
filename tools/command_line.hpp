// tarkel-time's command line: its options, --help and --version, and the backslash
// escapes of -f.
#ifndef TARKEL_TIMER_TOOLS_COMMAND_LINE_HPP
#define TARKEL_TIMER_TOOLS_COMMAND_LINE_HPP

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "comparison.hpp"

namespace tarkel::tool {

// The reports the tool writes.
enum class report_kind { standard, custom, portable };

// What the command line asks of a run.
struct options {
  report_kind kind = report_kind::standard;
  std::string format;  // of the custom kind, its escapes replaced
  bool verbose = false;
  std::optional<short> places;
  bool quiet = false;
  const char* output = nullptr;
  bool append = false;
  std::optional<int> runs;  // given: the report is the series'
  int warmup_runs = 0;
  bool ignores_failure = false;
  bool json = false;
  const char* baseline = nullptr;  // a --json report of an earlier series
  std::optional<gate> gated;       // --max-slowdown, on wall time or --gate-on's
  // --compare's commands, in the order given, each split into its words: they run in
  // rounds with `command`, and are compared with it.
  std::vector<std::vector<std::string>> compared;
  std::vector<std::string> prepare;     // --prepare's command, or empty
  const char* markdown_file = nullptr;  // --export-markdown's
  const char* csv_file = nullptr;       // --export-csv's
  char** command = nullptr;  // the command and its arguments, ending in a null pointer
};

// The tool exits without running a command: for --help or --version, or on a usage
// error.
struct early_exit {
  int exit_status;
  std::string output;     // for standard output
  std::string complaint;  // for complain(), or empty
};

// Reads the command line from argv[1] with getopt_long: a run's options, or an early
// exit. Options stop at the first operand, which begins the command. The options point
// into `argv`. `time_variable`, the TIME variable or null, is the format where neither
// -f nor -p is given and it is not empty.
std::variant<options, early_exit> parse(int argc, char** argv,
                                        const char* time_variable = nullptr);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_COMMAND_LINE_HPP
