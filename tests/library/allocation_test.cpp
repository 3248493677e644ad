// Counts the heap allocations the timers make, with a replaced global operator new that
// the library's calls bind to as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {
int allocations = 0;
int failing_allocation = -1;  // the count at which operator new fails; -1 for none
}  // namespace

void* operator new(std::size_t size) {
  if (allocations++ == failing_allocation) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Out of line, where g++ would take an inlined free() after a new-expression for a
// mismatch.
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

class discarding_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// The allocations of every operation of a timer.
template <typename Timer>
int allocations_of_a_timer() {
  const int before = allocations;
  Timer timer;
  timer.stop();
  timer.resume();
  timer.elapsed();
  timer.start();
  return allocations - before;
}

TEST(Allocations, TimersAllocateNothing) {
  EXPECT_EQ(allocations_of_a_timer<tarkel::timer::cpu_timer>(), 0);
  EXPECT_EQ(allocations_of_a_timer<tarkel::timer::precise_cpu_timer>(), 0);
  EXPECT_EQ(allocations_of_a_timer<tarkel::timer::thread_cpu_timer>(), 0);
}

// The allocations of a scoped timer's construction, and then of its report and its
// destruction.
template <typename ScopedTimer>
std::pair<int, int> allocations_of_a_scoped_timer() {
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  const int before = allocations;
  int constructed = 0;
  {
    ScopedTimer timer(discard);  // the default format is not short
    constructed = allocations - before;
    timer.report();
  }
  return {constructed, allocations - before - constructed};
}

TEST(Allocations, ScopedTimersAllocateOnlyTheirFormatCopy) {
  const std::pair<int, int> format_copy_only{1, 0};
  EXPECT_EQ(allocations_of_a_scoped_timer<tarkel::timer::auto_cpu_timer>(),
            format_copy_only);
  EXPECT_EQ(allocations_of_a_scoped_timer<tarkel::timer::auto_precise_cpu_timer>(),
            format_copy_only);
  EXPECT_EQ(allocations_of_a_scoped_timer<tarkel::timer::auto_thread_cpu_timer>(),
            format_copy_only);
}

TEST(Allocations, FormatAllocatesOnlyItsResult) {
  const tarkel::timer::cpu_times record{1'234'567'891, 987'654'321, 12'345'678};
  const int before = allocations;
  const std::string text = tarkel::timer::format(record, 6);
  EXPECT_EQ(allocations, before + 1);
}

class OutOfMemory : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::locale locale =
        GetParam() == std::string("classic")
            ? std::locale::classic()
            : tarkel_test::with_numpunct<tarkel_test::comma_decimals>();
    previous_ = std::locale::global(locale);
  }
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

// Memory that runs out at any allocation makes format() throw; it never returns part of
// the text.
TEST_P(OutOfMemory, FormatThrowsRatherThanTruncatesInEveryLocale) {
  const tarkel::timer::cpu_times record{1'234'567'891, 987'654'321, 12'345'678};
  const std::string format = std::string(300, 'x') + "%w";  // too long for the stack
  const std::string whole = tarkel::timer::format(record, 6, format);
  for (int nth = 0;; ++nth) {
    failing_allocation = allocations + nth;
    try {
      const std::string text = tarkel::timer::format(record, 6, format);
      failing_allocation = -1;
      EXPECT_EQ(text, whole);
      EXPECT_GT(nth, 0) << "format() allocated nothing";
      break;  // each allocation it makes has failed once
    } catch (const std::bad_alloc&) {
      failing_allocation = -1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, OutOfMemory, testing::Values("classic", "comma"),
                         [](const auto& info) { return std::string(info.param); });

// A reading whose memory runs out at any of its allocations throws, leaves no shard
// held and loses no interval: the next take() has every one, including an add made
// after the failure.
TEST(Allocations, FailedReadingsHoldNothingAndLoseNothing) {
  using tarkel::timer::timer_stats;
  for (const bool taking : {false, true}) {
    for (int nth = 0;; ++nth) {
      timer_stats stats("reading");
      std::thread([&] {
        for (int i = 0; i < 100; ++i) stats.add({i, i, 1});
      }).join();
      for (int i = 0; i < 50; ++i) stats.add({i, 2, 2});
      failing_allocation = allocations + nth;
      std::uint64_t taken = 0;
      bool threw = false;
      try {
        taken = taking ? stats.take().count() : 0;
        if (!taking) static_cast<void>(stats.snapshot());
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failing_allocation = -1;
      stats.add({1, 1, 1});
      EXPECT_EQ(taken + stats.take().count(), 151u) << nth << (taking ? " take" : "");
      if (!threw) break;
    }
  }
}

}  // namespace
