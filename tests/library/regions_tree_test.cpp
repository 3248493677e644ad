// One thread's region tree against a scripted clock: exact times, misuse, recursion,
// the switches, and the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "failing_buffer.hpp"
#include "fake_platform.hpp"
#include "tarkel/regions.hpp"

namespace {

using tarkel::timer::collect_regions;
using tarkel::timer::region;
using tarkel::timer::region_begin;
using tarkel::timer::region_end;
using tarkel::timer::region_report;

// What a row is expected to hold.
struct expected_row {
  std::string path;
  std::uint64_t calls;
  // Times are in nanoseconds, as the scripted clock gives them.
  std::int64_t inclusive;
  std::int64_t exclusive;
  // The default lets cases without a misuse leave this out.
  std::uint64_t mismatched_ends = 0;
};

void expect_rows(const region_report& report, const std::vector<expected_row>& expected) {
  // Ends this helper on a different number of rows, which keeps the indexing below in range.
  ASSERT_EQ(report.rows().size(), expected.size()) << report;
  for (std::size_t at = 0; at < expected.size(); ++at) {
    const region_report::row& row = report.rows()[at];
    const expected_row& want = expected[at];
    EXPECT_EQ(row.path, want.path) << at;
    EXPECT_EQ(row.calls, want.calls) << want.path;
    EXPECT_EQ(row.inclusive.count(), want.inclusive) << want.path;
    EXPECT_EQ(row.exclusive.count(), want.exclusive) << want.path;
    EXPECT_EQ(row.mismatched_ends, want.mismatched_ends) << want.path;
    // These trees come from one thread, so its time is the least, the greatest and the total at
    // once.
    EXPECT_EQ(row.threads, 1u) << want.path;
    EXPECT_EQ(row.thread_min, row.inclusive) << want.path;
    EXPECT_EQ(row.thread_max, row.inclusive) << want.path;
  }
}

// Clock readings 0, 10, 20, ...: one for each region event.
std::deque<tarkel_test::scripted_sample> ticks_of_ten(int events) {
  // ticks_of_ten(4) gives wall times 0, 10, 20 and 30, with no processor time. The count has to
  // match the events that read the clock in the test.
  std::deque<tarkel_test::scripted_sample> samples;
  for (int event = 0; event < events; ++event) {
    samples.push_back(tarkel_test::sample_at(10 * event, 0, 0));
  }
  return samples;
}

class RegionTree : public testing::Test {
 protected:
  // The thread's first event reads the clock once, leaving its time uncounted.
  void SetUp() override {
    tarkel::timer::reset_regions();
    // Spends that first event on the real clock, so that a test's script holds only its own
    // readings. The second reset then removes the row this made.
    region_begin("warm up");
    region_end("warm up");
    tarkel::timer::reset_regions();
  }
};

TEST_F(RegionTree, TimesEachRegionExactly) {
  const tarkel_test::scripted_platform clock(
      {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(10, 0, 0),
       tarkel_test::sample_at(30, 0, 0), tarkel_test::sample_at(60, 0, 0),
       tarkel_test::sample_at(100, 0, 0), tarkel_test::sample_at(150, 0, 0),
       tarkel_test::sample_at(160, 0, 0), tarkel_test::sample_at(200, 0, 0)});
  region_begin("solve");            // 0
  { region assemble{"assemble"}; }  // 10 to 30
  {
    // The string is gone before the rows are collected, so the region's name cannot depend on it.
    const std::string name = "iterate";
    region iterate{name};  // 60 to 100
  }
  { TARKEL_REGION("assemble"); }  // 150 to 160
  region_end("solve");            // 200
  // "assemble" adds up two calls, 20 + 10 = 30, and "iterate" takes 100 - 60 = 40. That leaves
  // "solve" 200 - 30 - 40 = 130 of its own.
  expect_rows(collect_regions(), {{"solve", 1, 200, 130},
                                  {"solve/assemble", 2, 30, 30},
                                  {"solve/iterate", 1, 40, 40}});
}

// A misuse, its events each one clock reading of the script, and the rows it leaves.
struct misuse_case {
  // Also the suffix of the test's name, so it may hold only letters, digits and underscores, and
  // has to be unique.
  const char* name;
  std::function<void()> misuse;
  int events;
  std::vector<expected_row> rows;
  std::uint64_t mismatched_ends;  // in all, with those outside any region
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes.
void PrintTo(const misuse_case& c, std::ostream* out) { *out << c.name; }

class RegionMisuse : public RegionTree,
                     public testing::WithParamInterface<misuse_case> {};

TEST_P(RegionMisuse, IsCountedAndLeavesTheTreeExact) {
  const misuse_case& c = GetParam();
  {
    // The block limits the script to the misuse, so that the "after" region below needs no
    // readings from it.
    const tarkel_test::scripted_platform clock(ticks_of_ten(c.events));
    c.misuse();
  }
  const region_report report = collect_regions();
  expect_rows(report, c.rows);
  EXPECT_EQ(report.mismatched_ends(), c.mismatched_ends);
  // No region is left open: the next one is a root.
  region_begin("after");
  region_end("after");
  // With "outer" still open the path would be "outer/after".
  EXPECT_EQ(collect_regions().rows().back().path, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionMisuse,
    testing::Values(
        misuse_case{"end_without_begin", [] { region_end("never"); }, 1, {}, 1},
        misuse_case{"end_of_the_outer_region_first",
                    [] {
                      region_begin("outer");  // 0
                      region_begin("inner");  // 10
                      // "inner" is closed at 20 as well, with 20 - 10 = 10, and the missing end is
                      // counted in its row.
                      region_end("outer");    // 20: closes both
                      // Counted outside any region, which makes 2 in all with the one in the row
                      // of "inner".
                      region_end("inner");    // 30: none open
                    },
                    4,
                    {{"outer", 1, 20, 10}, {"outer/inner", 1, 10, 10, 1}},
                    2},
        misuse_case{"end_naming_no_open_region",
                    [] {
                      region_begin("outer");  // 0
                      // The event still reads the clock, but "outer" stays open and keeps the
                      // whole time to 20, with the mismatch in its row.
                      region_end("other");    // 10: ignored
                      region_end("outer");    // 20
                    },
                    3,
                    {{"outer", 1, 20, 20, 1}},
                    1},
        misuse_case{"scoped_regions_ended_by_name",
                    [] {
                      region outer{"outer"};  // 0
                      // Closes the scoped region early, at 10. Its destructor then finds nothing
                      // open, so its end counts only in the total and adds no time.
                      region_end("outer");    // 10
                    },                        // 20: outer's end is mismatched
                    3,
                    {{"outer", 1, 10, 10}},
                    1}),
    [](const testing::TestParamInfo<misuse_case>& info) { return info.param.name; });

void recurse(int depth) {
  // Stays open during the recursive call, so each level is a child of the one before and not a
  // further call of the same row.
  TARKEL_REGION("recurse");
  if (depth > 1) recurse(depth - 1);
}

TEST_F(RegionTree, RecursionStaysWithinTheDepthLimit) {
  recurse(10'000);
  const region_report report = collect_regions();
  // 10'000 levels go past the limit. Those beyond it get no rows, and their time stays in the
  // deepest row as its own.
  ASSERT_EQ(report.rows().size(), tarkel::timer::region_depth_limit);
  const region_report::row& deepest = report.rows().back();
  // Depth counts from 0, so the last row allowed is at the limit less 1.
  EXPECT_EQ(deepest.depth, tarkel::timer::region_depth_limit - 1);
  EXPECT_EQ(deepest.inclusive, deepest.exclusive);
  // Each row has the next one as its only child. The last row has no next one, so the loop stops
  // before it.
  for (std::size_t at = 0; at + 1 < report.rows().size(); ++at) {
    const region_report::row& row = report.rows()[at];
    EXPECT_EQ(row.calls, 1u);
    EXPECT_EQ(row.inclusive, row.exclusive + report.rows()[at + 1].inclusive);
  }
  // Regions beyond the limit must not have their ends taken for mismatched ones.
  EXPECT_EQ(report.mismatched_ends(), 0u);
}

TEST_F(RegionTree, SwitchedOffCountsNothing) {
  {
    // Three readings for seven begins, ends and switches: what begins while switched off takes
    // none, nor does the end of the scoped region.
    const tarkel_test::scripted_platform clock(ticks_of_ten(3));
    region_begin("kept");  // 0
    tarkel::timer::set_regions_enabled(false);
    { TARKEL_REGION("left out"); }
    region_begin("left out too");
    // An end by name is still handled while switched off, but counts no mismatch against "kept".
    region_end("left out too");  // 10: nothing open of that name
    tarkel::timer::set_regions_enabled(true);
    // "kept" began before the switch, and still ends normally with its full 20.
    region_end("kept");  // 20
  }
  expect_rows(collect_regions(), {{"kept", 1, 20, 20}});
}

TEST_F(RegionTree, ResetStartsAfresh) {
  {
    const tarkel_test::scripted_platform clock(ticks_of_ten(3));
    region_begin("open");  // 0
    // The reset reads no clock, so the time of "open" goes on from the reading at 0: 20 in all, of
    // which 10 belong to "inner".
    tarkel::timer::reset_regions();
    region_begin("inner");  // 10
    region_end("inner");    // 20
  }
  // The region open across the reset counts from it: 0 calls, its time since.
  expect_rows(collect_regions(), {{"open", 0, 20, 10}, {"open/inner", 1, 10, 10}});
  // A reset leaves open regions open, so without this end the next test's regions would be
  // children of "open".
  region_end("open");
}

TEST_F(RegionTree, TableShowsEveryRow) {
  {
    // "solve" runs from 0 to 30 and "assemble" from 10 to 20, which is 10 / 30 = 33.3% of the
    // root.
    const tarkel_test::scripted_platform clock(ticks_of_ten(4));
    region_begin("solve");
    region_begin("assemble");
    region_end("assemble");
    region_end("solve");
  }
  std::ostringstream table;
  table << collect_regions();
  EXPECT_EQ(table.str(),
            "region      calls  inclusive  exclusive  % root  mean\n"
            "solve           1       30ns       20ns  100.0%  30ns\n"
            "  assemble      1       10ns       10ns   33.3%  10ns\n");
}

TEST_F(RegionTree, TableNamesMismatchedEnds) {
  {
    const tarkel_test::scripted_platform clock(ticks_of_ten(4));
    region_begin("solve");
    // Counted in the row of "solve", which is open. The second end of "solve" below comes with
    // none open, so it goes to the table's last line, which leaves out those shown in rows.
    region_end("other");
    region_end("solve");
    region_end("solve");
  }
  std::ostringstream table;
  table << collect_regions();
  EXPECT_EQ(table.str(),
            "region  calls  inclusive  exclusive  % root  mean\n"
            "solve       1       20ns       20ns  100.0%  20ns  (1 mismatched ends)\n"
            "1 mismatched ends with no region open\n");
}

TEST_F(RegionTree, TableKeepsTheStreamContract) {
  region_begin("solve");
  region_end("solve");
  const region_report report = collect_regions();
  for (const bool throws : {false, true}) {
    // Takes 10 characters, fewer than the table's first line, so that the insertion fails partway.
    tarkel_test::failing_buffer buffer(10);
    std::ostream stream(&buffer);
    stream.width(3);
    // Only the second round enables the exception; the first has to report the same failure
    // through badbit alone.
    if (throws) stream.exceptions(std::ios_base::badbit);
    if (throws) {
      EXPECT_THROW(stream << report, std::ios_base::failure);
    } else {
      stream << report;
    }
    EXPECT_TRUE(stream.bad());
    // The width is used up even by a failed insertion, so it cannot carry over to the next output.
    EXPECT_EQ(stream.width(), 0);
  }
}

}  // namespace
