// region_report as a value: its JSON read back, damaged JSON refused, reports of three
// processes merged, and the trace read by Python's json module.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tarkel/regions.hpp"

namespace {

using tarkel::timer::collect_regions;
using tarkel::timer::region_report;

// One "rank" row with `calls` entries of a second region below it. The second name holds quotes, a
// line break and non-ASCII bytes, so that JSON made from these regions has characters to escape.
void some_regions(int calls) {
  TARKEL_REGION("rank");
  for (int call = 0; call < calls; ++call) {
    TARKEL_REGION("work \"quoted\"\n\xc3\xa9");
  }
  // "rank" is still open here, so the stray end is counted in its row and not among those outside
  // any region: one for each call of this function.
  tarkel::timer::region_end("not open");
}

class RegionReport : public testing::Test {
 protected:
  // Counts belong to the whole process, so rows of an earlier test would otherwise show up in the
  // exact row counts below.
  void SetUp() override { tarkel::timer::reset_regions(); }
};

TEST_F(RegionReport, JsonReadsBackToAnEqualReport) {
  some_regions(3);
  // A second thread with another number of calls gives rows where threads is 2 and the least and
  // greatest thread times can differ, so that a mix-up of those fields in the JSON shows.
  std::thread(some_regions, 5).join();
  const region_report report = collect_regions();
  ASSERT_EQ(report.rows().size(), 2u);
  EXPECT_EQ(region_report::from_json(report.to_json()), report);
  // The report without rows has to survive the round trip too.
  EXPECT_EQ(region_report::from_json(region_report().to_json()), region_report());
}

TEST_F(RegionReport, DamagedJsonThrowsInvalidArgument) {
  some_regions(2);
  const std::string json = collect_regions().to_json();
  // Every proper prefix of the text is damaged.
  for (std::size_t length = 0; length < json.size(); ++length) {
    // Length 0, the empty text, is included; the whole text is not, as it is valid.
    EXPECT_THROW(region_report::from_json(json.substr(0, length)), std::invalid_argument)
        << length;
  }
  // Among these are a byte after the end, a missing, repeated or unknown key, a number above the
  // 64-bit maximum of about 1.8e19, a leading zero, and half of a surrogate pair.
  const std::string damaged[] = {
      json + "x",
      "{\"tarkel_regions\":2,\"mismatched_outside\":0,\"rows\":[]}",
      "{\"tarkel_regions\":1,\"mismatched_outside\":0}",
      "{\"tarkel_regions\":1,\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[]}",
      "{\"tarkel_regions\":1,\"mismatched_outside\":99999999999999999999,\"rows\":[]}",
      "{\"tarkel_regions\":1,\"mismatched_outside\":01,\"rows\":[]}",
      "{\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[],\"extra\":0}",
      // A child deeper than a level below its parent.
      "{\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[{\"name\":\"a\","
      "\"depth\":1,"
      "\"calls\":1,\"threads\":1,\"inclusive\":1,\"exclusive\":1,\"thread_min\":1,"
      "\"thread_max\":1,\"mismatched_ends\":0}]}",
      // Times that do not add up.
      "{\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[{\"name\":\"a\","
      "\"depth\":0,"
      "\"calls\":1,\"threads\":1,\"inclusive\":2,\"exclusive\":1,\"thread_min\":2,"
      "\"thread_max\":2,\"mismatched_ends\":0}]}",
      // Two roots of one name.
      "{\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[{\"name\":\"a\","
      "\"depth\":0,"
      "\"calls\":1,\"threads\":1,\"inclusive\":1,\"exclusive\":1,\"thread_min\":1,"
      "\"thread_max\":1,\"mismatched_ends\":0},{\"name\":\"a\",\"depth\":0,\"calls\":1,"
      "\"threads\":1,\"inclusive\":1,\"exclusive\":1,\"thread_min\":1,\"thread_max\":1,"
      "\"mismatched_ends\":0}]}",
      "{\"tarkel_regions\":1,\"mismatched_outside\":0,\"rows\":[{\"name\":\"\\ud800\"}]}",
  };
  for (const std::string& text : damaged) {
    EXPECT_THROW(region_report::from_json(text), std::invalid_argument) << text;
  }
}

TEST_F(RegionReport, RandomDamageNeverCrashes) {
  some_regions(2);
  const std::string json = collect_regions().to_json();
  // The seed is fixed, but the JSON holds measured times, so the damaged texts can still differ
  // from run to run.
  std::mt19937 random(7);
  for (int trial = 0; trial < 2'000; ++trial) {
    // Each trial starts from the intact text, so damage does not pile up.
    std::string text = json;
    // The new byte may equal the old one or turn one digit into another, so some texts remain
    // valid.
    text[random() % text.size()] = static_cast<char>(random() % 256);
    try {
      // Reading the text and refusing it both pass. An exception of another type would leave the
      // test body and fail it.
      region_report::from_json(text);
    } catch (const std::invalid_argument&) {
    }
  }
}

// Each child process times its own share, as a rank would, and writes its report.
TEST_F(RegionReport, ThreeProcessesMergeIntoOne) {
  region_report merged;
  for (int rank = 1; rank <= 3; ++rank) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(pipe_ends[0]);
      // The child starts with a copy of the parent's memory; the reset drops whatever was counted
      // there before the child's own share.
      tarkel::timer::reset_regions();
      some_regions(rank);
      const std::string json = collect_regions().to_json();
      // A short write becomes exit status 1, which the parent asserts against. Leaving through
      // _exit keeps the child from running the test program's exit handlers.
      const bool written = ::write(pipe_ends[1], json.data(), json.size()) ==
                           static_cast<ssize_t>(json.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string json;
    char buffer[4096];
    // read() returns 0 only when no write end is open, which is why the parent closes its own
    // first. Reading to the end before waitpid() also keeps a child with more text than the pipe
    // holds from blocking for good.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
      json.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Starting from an empty report, each child's rows are added by path.
    merged += region_report::from_json(json);
  }
  ASSERT_EQ(merged.rows().size(), 2u);
  const region_report::row& rank = merged.rows()[0];
  const region_report::row& work = merged.rows()[1];
  EXPECT_EQ(rank.calls, 3u);
  // Each child timed on one thread of its own, and threads of different processes add up: 1 + 1 +
  // 1.
  EXPECT_EQ(rank.threads, 3u);
  EXPECT_EQ(work.calls, 1u + 2u + 3u);
  EXPECT_EQ(work.threads, 3u);
  EXPECT_LE(work.thread_min, work.thread_max);
  // Both sides are sums over the three processes, so the equation that holds in each report holds
  // exactly in the merged one.
  EXPECT_EQ(rank.inclusive, rank.exclusive + work.inclusive);
  // One stray end from some_regions in each child.
  EXPECT_EQ(merged.mismatched_ends(), 3u);
  EXPECT_EQ(region_report::from_json(merged.to_json()), merged);
}

// Whether the child that writes to `answers` answers true within 10 s, however loaded
// the machine. The child then kills itself, so that no exit handler runs in a copy of
// a process whose other threads are gone.
bool answers_in_time(pid_t child, int answers) {
  pollfd answer{answers, POLLIN, 0};
  char got = 0;
  // poll() gives 0 after the timeout, and the read is then skipped, so a stuck child cannot block
  // the parent. If the child died without an answer, the read finds the end of the pipe and the
  // result is false.
  const bool answered =
      ::poll(&answer, 1, 10'000) == 1 && ::read(answers, &got, 1) == 1 && got == 1;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return answered;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A constant tested at run time, and not an #if around the test, keeps the test compiled under
// sanitizers and reports it as skipped.
constexpr bool sanitizer_works_after_fork = false;
#else
constexpr bool sanitizer_works_after_fork = true;
#endif

// A child forked while a collector held a thread's lock in the parent still collects.
TEST_F(RegionReport, ChildOfABusyCollectorCollects) {
  if (!sanitizer_works_after_fork) {
    GTEST_SKIP() << "a sanitizer's runtime may stay locked in a child forked while "
                    "another thread runs";
  }
  constexpr int regions = 500;
  std::thread([] {
    for (int name = 0; name < regions; ++name) {
      // 500 different names make 500 root rows, which give each collection some work and the child
      // a number to check.
      tarkel::timer::region named{std::to_string(name)};
    }
  }).join();
  std::atomic<bool> done{false};
  std::thread collector([&done] {
    while (!done.load()) collect_regions();
  });
  // The collector holds a lock a few percent of the time: 200 forks find it held
  // several times.
  for (int fork_count = 0; fork_count < 200; ++fork_count) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Only the forking thread exists in the child. A lock that the collector held at the fork
      // has no owner left to release it, so a plain wait for it would hang here.
      const char collected = collect_regions().rows().size() == regions ? 1 : 0;
      // The result is dropped, as a failed write reaches the parent as a missing answer.
      static_cast<void>(::write(pipe_ends[1], &collected, 1));
      ::pause();
    }
    ::close(pipe_ends[1]);
    // An EXPECT lets the loop go on after a failure, to the join of the collector below.
    EXPECT_TRUE(answers_in_time(child, pipe_ends[0])) << "fork " << fork_count;
    ::close(pipe_ends[0]);
  }
  // Must come before the join, as the collector loops until it sees this.
  done = true;
  collector.join();
}

TEST_F(RegionReport, TableOnStandardErrorAtExit) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    tarkel::timer::reset_regions();
    tarkel::timer::print_regions_at_exit();
    tarkel::timer::print_regions_at_exit();  // still one table
    some_regions(1);
    // std::exit runs exit handlers, which _exit would skip, and the table is expected from them.
    std::exit(0);
  }
  ::close(pipe_ends[1]);
  std::string table;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    table.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // rfind from position 0 can match only at the start, so the header has to come first. The search
  // from position 1 then rules out a second table.
  EXPECT_EQ(table.rfind("region ", 0), 0u) << table;
  EXPECT_EQ(table.find("region ", 1), std::string::npos) << table;
  EXPECT_NE(table.find("\nrank "), std::string::npos) << table;
}

TEST_F(RegionReport, TraceIsJsonWithTheLastEvents) {
  if (std::system("python3 -c 'import json' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is not available to read the trace";
  }
  tarkel::timer::start_region_trace(6);
  // Ten calls make 40 events. The last six are the ninth call's two ends and the tenth call's four
  // events; the ends have no begin left, so the check expects 4 here and 2 from the other thread.
  for (int call = 0; call < 10; ++call) {
    TARKEL_REGION("outer");
    TARKEL_REGION("inner \"x\"");
  }
  std::thread([] { TARKEL_REGION("other thread"); }).join();
  std::ostringstream trace;
  tarkel::timer::write_region_trace(trace);
  tarkel::timer::start_region_trace(0);

  const std::string path = testing::TempDir() + "regions_trace.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path) << trace.str();
  // The main thread's last 6 events are the last two calls' less one end without its
  // begin; the other thread's are its begin and end.
  const std::string check =
      "python3 -c 'import json, sys\n"
      "events = json.load(open(sys.argv[1]))[\"traceEvents\"]\n"
      "got = [(e[\"name\"], e[\"ph\"]) for e in events]\n"
      "want = [(\"inner \\\"x\\\"\", \"E\"), (\"outer\", \"E\"),\n"
      "        (\"outer\", \"B\"), (\"inner \\\"x\\\"\", \"B\"),\n"
      "        (\"inner \\\"x\\\"\", \"E\"), (\"outer\", \"E\"),\n"
      "        (\"other thread\", \"B\"), (\"other thread\", \"E\")]\n"
      "sys.exit(0 if sorted(got) == sorted(want[2:]) and len(got) == 6 else 1)' " +
      path;
  // Python also exits with a failure when the text is not JSON. Events are compared sorted, as the
  // order between threads does not matter.
  EXPECT_EQ(std::system(check.c_str()), 0) << trace.str();
  std::remove(path.c_str());
}

}  // namespace
