// The tool under valgrind: memcheck finds no fault or leak in its runs.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

// Each row ends with the expected status and the patterns for standard error and standard output.
// With "exit 3", the 3 shows up three times: as the status, in the status line and as %x.
const parity_case parity_cases[] = {
    {"MemcheckFindsNoFaultInARun",
     under_memcheck(),
     {"-f", "%x", "sh", "-c", "exit 3"},
     3,
     exited_with(3) + "3\n",
     ""},
    {"MemcheckFindsNoFaultInASeries",
     under_memcheck(),
     {"--json", "-o", "log", "-r", "3", "true"},
     0,
     "",
     ""},
    {"MemcheckFindsNoFaultPassingOnASignal",
     under_memcheck(signalled(sender::test_to_program, SIGTERM)),
     {SIGNAL_LOG},
     0,
     default_report(),
     R"(\d+\nTERM from parent\n)"},
    {"ValgrindRunsTheTool",
     wrapped({"valgrind", "-q", "--tool=none"}),
     {"-f", "%x", "sh", "-c", "exit 3"},
     3,
     exited_with(3) + "3\n",
     ""},
};

// The name of a row becomes the end of its test's name, so it must be unique here and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
