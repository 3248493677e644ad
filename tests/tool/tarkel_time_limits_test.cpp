// The tool under tight limits: few descriptors, few processes, and none of its own
// descriptors left to the command.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

TEST_F(TarkelTime, TheReportFileIsNotTheCommandsToWrite) {
  const std::string report = path("report");
  // The tool starts with descriptor 3 free, so that the report file takes it, and the
  // command would write there if it inherited it.
  run({"-o", report, "-f", "x", "sh", "-c", "echo leaked >&3; exit 0"},
      with_standard_descriptors_alone());
  EXPECT_EQ(read_file(report), "x\n");
}

// However many runs, the tool has the command and its watcher, and each run's command is
// waited for; once the tool has ended, nothing of it is left in its session.
void processes_stay_few(pid_t program, const std::string&) {
  std::size_t most = 0;
  while (!has_ended(program)) {
    most = std::max(most, session_of(program).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(most, 3u);
  EXPECT_EQ(session_of(program).size(), 1u);  // the tool, not yet waited for
}

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

const parity_case parity_cases[] = {
    // ulimit -n 4: the tool needs no descriptor of its own, the command has the one.
    {"OneSpareDescriptorIsEnough",
     with_spare_descriptors(1),
     {"cat", "log"},
     0,
     default_report(),
     "earlier report\n"},
    {"OneSpareDescriptorIsEnoughForASeries",
     with_spare_descriptors(1),
     {"-r", "3", "-f", "%x", "true"},
     0,
     R"(runs    3\n(\w+ +0\n){4})",
     ""},
    {"ProcessesStayFewAndNoneOutlivesTheTool",
     meanwhile(processes_stay_few),
     {"-r", "3000", "-f", "", "true"},
     0,
     "runs    3000\n(\\w+ +\n){4}",
     ""},
    // Room for the command but not the watcher, run after run.
    {"ASeriesCompletesUnderAProcessLimit",
     with_spare_processes(1),
     {"-r", "300", "-f", "%x", "true"},
     0,
     "runs    300\n(\\w+ +0\n){4}",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
