// Regions on many threads: trees merged exactly, a pool worker's regions under the
// task's submitter, ended threads kept, collection while threads run, and the thread's
// processor time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "tarkel/regions.hpp"

namespace {

using tarkel::timer::collect_regions;
using tarkel::timer::region_report;

// Every row's inclusive time is its exclusive time and its children's inclusive times.
void expect_exact(const region_report& report) {
  const std::vector<region_report::row>& rows = report.rows();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    std::chrono::nanoseconds children{0};
    // Rows stand in depth-first order, so the deeper rows right after a row are its subtree. With
    // depths 0, 1, 1, 2 the first row adds up rows 1 and 2 and passes over row 3, whose time is
    // already within row 2.
    for (std::size_t child = at + 1;
         child < rows.size() && rows[child].depth > rows[at].depth; ++child) {
      if (rows[child].depth == rows[at].depth + 1) children += rows[child].inclusive;
    }
    EXPECT_EQ(rows[at].inclusive, rows[at].exclusive + children) << rows[at].path;
    EXPECT_GE(rows[at].exclusive.count(), 0) << rows[at].path;
    if (rows[at].threads > 0) {
      EXPECT_LE(rows[at].thread_min, rows[at].thread_max) << rows[at].path;
      EXPECT_LE(rows[at].thread_max, rows[at].inclusive) << rows[at].path;
    }
  }
}

// Rows are copied, so the map outlives a temporary report. Looking up a missing path with [] gives
// a default row, and the expectation on it fails without a crash.
std::map<std::string, region_report::row> by_path(const region_report& report) {
  std::map<std::string, region_report::row> rows;
  for (const region_report::row& row : report.rows()) rows[row.path] = row;
  return rows;
}

// The inner braces end "assemble" before "iterate" begins, which makes them siblings, while
// "residual" runs inside "iterate". Each step enters each of the three once.
void solve(int steps) {
  TARKEL_REGION("solve");
  for (int step = 0; step < steps; ++step) {
    { TARKEL_REGION("assemble"); }
    TARKEL_REGION("iterate");
    { TARKEL_REGION("residual"); }
  }
}

class RegionThreads : public testing::Test {
 protected:
  void SetUp() override { tarkel::timer::reset_regions(); }
};

TEST_F(RegionThreads, SixteenThreadsMergeIntoOneExactTree) {
  constexpr int threads = 16;
  constexpr int steps = 1'000;
  std::vector<std::thread> running;
  for (int thread = 0; thread < threads; ++thread) running.emplace_back(solve, steps);
  for (std::thread& thread : running) thread.join();  // ended threads keep their trees

  const region_report report = collect_regions();
  expect_exact(report);
  ASSERT_EQ(report.rows().size(), 4u) << report;
  const char* const paths[] = {"solve", "solve/assemble", "solve/iterate",
                               "solve/iterate/residual"};
  // "solve" is entered once on each thread, 16 times, and the others once a step: 16 * 1'000 =
  // 16'000.
  const std::uint64_t calls[] = {threads, threads * steps, threads * steps,
                                 threads * steps};
  for (std::size_t at = 0; at < 4; ++at) {
    EXPECT_EQ(report.rows()[at].path, paths[at]);
    EXPECT_EQ(report.rows()[at].calls, calls[at]) << paths[at];
    EXPECT_EQ(report.rows()[at].threads, std::uint64_t{threads}) << paths[at];
  }
}

TEST_F(RegionThreads, CollectingWhileThreadsRunLosesNothing) {
  std::vector<std::thread> running;
  for (int thread = 0; thread < 16; ++thread) running.emplace_back(solve, 20'000);
  std::uint64_t last_calls = 0;
  for (int reading = 0; reading < 20; ++reading) {
    const region_report report = collect_regions();
    // The sums have to be exact even while regions are open on the running threads.
    expect_exact(report);
    const auto rows = by_path(report);
    const auto assemble = rows.find("solve/assemble");
    // An early reading may come before any thread has entered "assemble".
    if (assemble == rows.end()) continue;
    // A count that went down between two readings would mean that a collection lost or reset
    // something.
    EXPECT_GE(assemble->second.calls, last_calls);
    last_calls = assemble->second.calls;
  }
  for (std::thread& thread : running) thread.join();
  EXPECT_EQ(by_path(collect_regions())["solve/assemble"].calls, 16u * 20'000);
}

// A worker thread that runs submitted tasks in order, as a thread pool does.
class worker {
 public:
  worker() : thread([this] { run(); }) {}
  ~worker() {
    // The empty function is the sign to stop. It queues behind the tasks submitted before it, so
    // those still run, and the join waits for them.
    submit({});
    thread.join();
  }
  void submit(std::function<void()> task) {
    const std::lock_guard<std::mutex> lock(guard);
    tasks.push(std::move(task));
    wake.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::unique_lock<std::mutex> lock(guard);
      // The condition covers a task queued before the wait began, as well as wakeups without a
      // task.
      wake.wait(lock, [this] { return !tasks.empty(); });
      std::function<void()> task = std::move(tasks.front());
      tasks.pop();
      // Tasks run without the lock, so that others can submit meanwhile.
      lock.unlock();
      if (!task) return;
      task();
    }
  }
  std::mutex guard;
  std::condition_variable wake;
  std::queue<std::function<void()>> tasks;
  // Declared last, so that the mutex, the condition variable and the queue exist before the new
  // thread uses them.
  std::thread thread;
};

TEST_F(RegionThreads, PoolTasksCountUnderTheirSubmitter) {
  {
    // Declared before the regions and so destroyed after them: tasks may run when "request" and
    // "query" have already ended, and still have to count under them. The destructor's join
    // finishes all tasks before the report is collected.
    worker pool;
    TARKEL_REGION("request");
    TARKEL_REGION("query");
    const auto parent = tarkel::timer::current_region_context();
    for (int task = 0; task < 3; ++task) {
      // The context is copied into the task, as the local variable is gone before the pool is.
      pool.submit([parent] {
        // Must stand before the region, so that the region begins under the submitter's path and
        // ends before the scope does.
        tarkel::timer::region_context_scope under{parent};
        TARKEL_REGION("task");
      });
    }
    // Without a scope the region is a root, which also shows that the earlier tasks left no
    // context behind on the worker.
    pool.submit([] { TARKEL_REGION("unrelated"); });
  }
  const region_report report = collect_regions();
  expect_exact(report);
  auto rows = by_path(report);
  EXPECT_EQ(rows["request/query/task"].calls, 3u);
  EXPECT_EQ(rows["request/query/task"].depth, 2u);
  EXPECT_EQ(rows["request/query"].calls, 1u);
  // The submitter and the worker both have time below this path, but only the submitter entered
  // it, hence 1 call.
  EXPECT_EQ(rows["request/query"].threads, 2u);
  EXPECT_EQ(rows["unrelated"].calls, 1u);
  EXPECT_EQ(rows.count("task"), 0u) << report;
  EXPECT_EQ(report.mismatched_ends(), 0u);
}

TEST_F(RegionThreads, AnEndOnAnotherThreadIsMismatched) {
  // On the heap, so that another thread can destroy it.
  auto moved = std::make_unique<tarkel::timer::region>("moved");
  std::thread([&moved] { moved.reset(); }).join();
  // The other thread has no such region open, so its end is only counted, and the region stays
  // open on this thread.
  EXPECT_EQ(collect_regions().mismatched_ends(), 1u);
  tarkel::timer::region_end("moved");  // still open here
  EXPECT_EQ(by_path(collect_regions())["moved"].calls, 1u);
}

TEST_F(RegionThreads, ThreadClockLeavesSleepOut) {
  std::thread([] {
    tarkel::timer::set_region_clock(tarkel::timer::region_clock::thread_cpu);
    {
      TARKEL_REGION("sleep");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Set back only after the inner block, so that the region's begin and end are read from the
    // same clock.
    tarkel::timer::set_region_clock(tarkel::timer::region_clock::wall);
  }).join();
  const auto rows = by_path(collect_regions());
  // Checked first because at() below throws for a missing row.
  ASSERT_EQ(rows.count("sleep"), 1u);
  // Sleeping takes no processor time: far less than the 100 ms of wall time.
  EXPECT_LT(rows.at("sleep").inclusive, std::chrono::milliseconds(50));
}

}  // namespace
