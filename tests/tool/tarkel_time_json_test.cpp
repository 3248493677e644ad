// The JSON report of a run and of a series, as Python's json module reads it.
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace tool_run {
namespace {

// Python's json module reads the report, and checks it against the arguments given.
bool python_checks(const std::string& script, const std::vector<std::string>& arguments) {
  // With -c, Python puts "-c" in sys.argv[0], so the script finds the first of the arguments at
  // sys.argv[1].
  std::vector<std::string> words = {"python3", "-c", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of words, which must not change from here until the exec.
  // execvp takes pointers to non-const characters, hence data() on a non-const string, and needs
  // the null pointer at the end.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t python = ::fork();
  // execvp returns just when it fails, as where python3 is not installed. The child then leaves by
  // _exit, which skips the exit handlers and stream buffers copied from the test process, and its
  // nonzero 99 makes the result false.
  if (python == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(99);
  }
  // A failed assert or any other uncaught exception ends Python with status 1, so a script that
  // runs to its end gives true.
  return waited_status(python) == 0;
}

bool has_python() { return python_checks("import json", {}); }

// Every argument, given in hexadecimal after the report file, is in "command", and
// byte for byte in "command_bytes" where it is not UTF-8.
constexpr const char* check_command = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    report = json.loads(f.read().decode('utf-8'))
expected = [bytes.fromhex(a) for a in sys.argv[2:]]
assert len(report['command']) == len(expected), report
if 'command_bytes' in report:
    assert [bytes.fromhex(a) for a in report['command_bytes']] == expected, report
    assert any(b'\xef\xbf\xbd' in a.encode() for a in report['command'])
else:
    assert [a.encode('utf-8') for a in report['command']] == expected, report
)";

// Two lowercase digits a byte, which bytes.fromhex reads back: "\xc3(" becomes "c328", and an
// empty argument stays an empty string. The unsigned char keeps bytes from 0x80 up from turning
// into negative ints, which %02x would print with eight digits.
std::string hex(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

TEST_F(TarkelTime, JsonHoldsAnyArguments) {
  if (!has_python()) GTEST_SKIP() << "no python3";
  // The fixed seed gives the same arguments at each run of the test, so a failure can be repeated.
  std::mt19937 random(27);
  for (int round = 0; round < 20; ++round) {
    // Most bytes from the top half, where UTF-8 is easily broken, some ASCII.
    std::vector<std::string> command = {"true"};
    for (int i = 0; i < 8; ++i) {
      std::string argument;
      // Lengths run from 0 to 7, so empty arguments occur too.
      for (auto n = random() % 8; n > 0; --n) {
        // Both ranges, 1 to 127 and 128 to 255, leave out 0, which would end the argument early in
        // argv.
        const auto byte = random() % 4 == 0 ? 1 + random() % 127 : 128 + random() % 128;
        argument += static_cast<char>(byte);
      }
      command.push_back(argument);
    }
    std::vector<std::string> arguments = {"--json", "-o", path("report")};
    arguments.insert(arguments.end(), command.begin(), command.end());
    // A failed run ends the test here, before the check could read the report of an earlier round,
    // as all rounds share one file name.
    ASSERT_EQ(run(arguments).status, 0);
    // The report's path goes as it is, the command in hexadecimal with its own name first: "true"
    // is passed as 74727565.
    std::vector<std::string> expected = {path("report")};
    for (const std::string& argument : command) expected.push_back(hex(argument));
    EXPECT_TRUE(python_checks(check_command, expected)) << read_file(path("report"));
  }
}

// The keys of one real run, and of a series, with their types.
constexpr const char* check_keys = R"(
import json, sys
run_keys = {
    'exit_status': int, 'signal': type(None), 'wall_seconds': float,
    'user_seconds': float, 'system_seconds': float, 'cpu_percent': (float, type(None)),
    'average_shared_text_kib': int, 'average_unshared_data_kib': int,
    'average_stack_kib': int, 'average_total_kib': int, 'max_resident_kib': int,
    'average_resident_kib': int, 'major_page_faults': int, 'minor_page_faults': int,
    'voluntary_context_switches': int, 'involuntary_context_switches': int,
    'swaps': int, 'file_system_inputs': int, 'file_system_outputs': int,
    'socket_messages_sent': int, 'socket_messages_received': int,
    'signals_delivered': int, 'page_size_bytes': int}
def check_run(record):
    assert set(record) == set(run_keys), set(record) ^ set(run_keys)
    for key, kind in run_keys.items():
        assert isinstance(record[key], kind), (key, record[key])
    assert record['wall_seconds'] > 0 and record['max_resident_kib'] > 0
    assert record['page_size_bytes'] > 0 and record['exit_status'] == 0
single = json.load(open(sys.argv[1]))
assert single.pop('command') == ['sh', '-c', 'exit 0']
check_run(single)
series = json.load(open(sys.argv[2]))
assert set(series) == {'command', 'exit_status', 'planned_runs', 'warmup_runs',
                       'statistics', 'runs'}, series.keys()
assert (series['planned_runs'], series['warmup_runs'], len(series['runs'])) == (3, 1, 3)
for record in series['runs']:
    check_run(record)
statistics = series['statistics']
for name in ('wall_seconds', 'user_seconds', 'system_seconds'):
    values = [record[name] for record in series['runs']]
    summary = statistics[name]
    assert set(summary) == {'mean', 'standard_deviation', 'median', 'min', 'max'}
    assert (summary['min'], summary['max']) == (min(values), max(values)), summary
    assert summary['median'] == sorted(values)[1], summary
assert statistics['max_resident_kib'] == max(r['max_resident_kib'] for r in series['runs'])
)";

TEST_F(TarkelTime, JsonHasEveryKey) {
  if (!has_python()) GTEST_SKIP() << "no python3";
  ASSERT_EQ(run({"--json", "-o", path("single"), "sh", "-c", "exit 0"}).status, 0);
  // check_keys relies on these numbers: it expects 3 planned runs, 1 warm-up run and 3 records,
  // and takes the middle one of three sorted values as the median. Change them together.
  ASSERT_EQ(run({"--json", "-r", "3", "--warmup=1", "-o", path("series"), "true"}).status,
            0);
  EXPECT_TRUE(python_checks(check_keys, {path("single"), path("series")}))
      << read_file(path("single")) << read_file(path("series"));
}

}  // namespace
}  // namespace tool_run
