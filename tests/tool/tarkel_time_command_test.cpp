// How the tool finds and runs the command, the status it ends with, and what it measures
// of the command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

// Found but not runnable: no execute permission, or a folder. (A file with no "#!" line
// goes to /bin/sh, as with execvp.)
TEST_F(TarkelTime, CommandThatCannotRunIs126) {
  const std::string file = path("not-executable");
  std::ofstream(file) << "true\n";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const std::string& command : {file, path("")}) {
    const run_result result = run({command});
    EXPECT_EQ(result.status, 126) << command;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
  }
}

TEST_F(TarkelTime, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> arguments = {"$HOME",     "a b", "*",
                                              "; echo no", "'\"", "|&>"};
  std::vector<std::string> command = {"printf", "%s\\n"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const run_result result = run(command);
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(result.out, expected);
}

TEST_F(TarkelTime, CountsABusyChildsProcessorTime) {
  const run_result result = run({"-f", "%u %s", BUSY_CHILD, "300"});
  EXPECT_NEAR(total_seconds(result.err), 0.3, 0.05);
}

// The count of the command's own memory, not the tool's.
void memory_is_the_commands(const run_result& result) {
  if (instrumented)
    GTEST_SKIP() << "the instrumented tool's memory is copied into the command";
  // The two counts differ by a few pages; the tool's own set is several hundred KiB.
  const long reported = std::atol(result.err.c_str());
  const long own = std::atol(result.out.c_str());
  EXPECT_LT(reported, own + 128) << "the command's own peak: " << own << " KiB";
}

TEST_P(TarkelTimeParity, MatchesTime) { runs_as_time_would(GetParam()); }

const parity_case parity_cases[] = {
    {"Success", plain, {"true"}, 0, default_report(), ""},
    {"Failure", plain, {"false"}, 1, exited_with(1) + default_report(), ""},
    {"OwnStatus",
     plain,
     {"sh", "-c", "exit 42"},
     42,
     exited_with(42) + default_report(),
     ""},
    {"KilledBySignal",
     plain,
     {"sh", "-c", "kill -TERM $$"},
     143,
     terminated_by(SIGTERM) + default_report(),
     ""},
    {"NotFound",
     plain,
     {"tarkel-no-such-command"},
     127,
     complaint("cannot run 'tarkel-no-such-command': No such file or directory") +
         exited_with(127) + default_report(),
     ""},
    {"ScriptWithoutHashBangRunsInSh",
     plain,
     {"./script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    // An empty PATH entry is the working folder.
    {"ScriptFoundThroughPathRunsInSh",
     wrapped({"env", "PATH=/nonexistent:"}),
     {"script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    // Each entry that denies the name is passed, and its error kept over a later one's.
    {"PathSearchGoesPastADeniedFile",
     wrapped({"sh", "-c", "mkdir denied && : >denied/script && PATH=denied: exec \"$@\"",
              "sh"}),
     {"script", "arg"},
     0,
     default_report(),
     "from-sh arg\n"},
    {"DeniedFileFoundThroughPathIs126",
     wrapped({"env", "PATH=:/nonexistent"}),
     {"log"},
     126,
     complaint("cannot run 'log': Permission denied") + exited_with(126) +
         default_report(),
     ""},
    {"MaximumResidentSetSize",
     plain,
     {"-f", "%M", BUSY_CHILD, "0", "200"},
     0,
     R"(\d+\n)",
     "",
     [](const run_result& result) {
       const long kib = std::atol(result.err.c_str());
       EXPECT_GE(kib, 200 * 1024);
       EXPECT_LT(kib, 240 * 1024);
     }},
    {"MemoryOfASmallCommandIsItsOwn",
     plain,
     {"-f", "%M", PEAK_MEMORY},
     0,
     R"(\d+\n)",
     R"(\d+\n)",
     memory_is_the_commands},
    {"ProcessorTimeFinerThanATick",
     plain,
     {"-f", "%u %s", BUSY_CHILD, "55"},
     0,
     R"(\d\.\d{6} \d\.\d{6}\n)",
     "",
     [](const run_result& result) {
       // Ticks of 10 ms would end every value in 0000.
       EXPECT_NE(result.err.substr(4, 4) + result.err.substr(13, 4), "00000000")
           << result.err;
     }},
};

INSTANTIATE_TEST_SUITE_P(Commands, TarkelTimeParity, testing::ValuesIn(parity_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tool_run
