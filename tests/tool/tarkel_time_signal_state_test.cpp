// The signal dispositions and mask that the command starts with, run after run.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

// The command's signal state, and what it is when the caller leaves it as `how` says.
const std::vector<std::string> signal_state_command = {
    "-f", "", "/bin/grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"};

std::string signal_state_of(const launch& how) {
  const auto mask = [](const std::vector<int>& signals) {
    unsigned long long bits = 0;
    for (const int signal : signals) bits |= 1ULL << (signal - 1);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return std::string(text);
  };
  return "SigBlk:\t" + mask(how.blocked) + "\nSigIgn:\t" + mask(how.ignored) + "\n";
}

// The same command run twice as a series.
std::vector<std::string> series_of(const std::vector<std::string>& arguments) {
  std::vector<std::string> series = {"-r", "2"};
  series.insert(series.end(), arguments.begin(), arguments.end());
  return series;
}

const launch callers_ignores_and_mask =
    with_signal_state({SIGINT, SIGQUIT, SIGHUP, SIGTERM}, {SIGUSR1});
const launch ignoring_children = with_signal_state({SIGCHLD}, {});

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

const parity_case parity_cases[] = {
    {"SignalStateOfADirectChild", plain, signal_state_command, 0, "\n",
     signal_state_of(plain)},
    {"InheritedIgnoresAndMaskStay", callers_ignores_and_mask, signal_state_command, 0,
     "\n", signal_state_of(callers_ignores_and_mask)},
    // The tool waits for the command all the same, and the command inherits the ignore.
    {"CallerIgnoringChildren", ignoring_children, signal_state_command, 0, "\n",
     signal_state_of(ignoring_children)},
    // The tool ignores SIGPIPE for its report and takes SIGCHLD after each run: the
    // next run's command still starts as the first did.
    {"EveryRunOfASeriesStartsAsTheFirst", plain, series_of(signal_state_command), 0,
     "[\\s\\S]*", signal_state_of(plain) + signal_state_of(plain)},
    {"EveryRunOfASeriesKeepsTheCallersState", callers_ignores_and_mask,
     series_of(signal_state_command), 0, "[\\s\\S]*",
     signal_state_of(callers_ignores_and_mask) +
         signal_state_of(callers_ignores_and_mask)},
    {"EveryRunOfASeriesKeepsTheCallersIgnoredChildren", ignoring_children,
     series_of(signal_state_command), 0, "[\\s\\S]*",
     signal_state_of(ignoring_children) + signal_state_of(ignoring_children)},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
