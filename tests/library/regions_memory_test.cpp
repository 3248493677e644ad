// Regions where memory runs out, with replaced global operators new that the library's
// calls bind to as well. The suite is named Allocations, as memcheck runs without these
// tests: it replaces operator new itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tarkel/regions.hpp"

namespace {
std::atomic<bool> out_of_memory{false};
}  // namespace

void* operator new(std::size_t size) {
  if (out_of_memory.load()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return out_of_memory.load() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
// Out of line, where g++ would take an inlined free() after a new-expression for a
// mismatch.
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

using tarkel::timer::region_begin;
using tarkel::timer::region_end;

TEST(Allocations, RegionsWithoutMemoryCountInTheEnclosingRegion) {
  tarkel::timer::reset_regions();
  region_begin("outer");
  const std::string copied = "copied";
  out_of_memory = true;
  region_begin("literal");
  { const tarkel::timer::region scoped{copied}; }
  region_end("literal");
  out_of_memory = false;
  region_end("outer");
  region_begin("after");
  region_end("after");

  const tarkel::timer::region_report report = tarkel::timer::collect_regions();
  ASSERT_EQ(report.rows().size(), 2u);
  const auto& outer = report.rows()[0];
  EXPECT_EQ(outer.path, "outer");
  EXPECT_EQ(outer.calls, 1u);
  EXPECT_EQ(outer.inclusive, outer.exclusive);
  EXPECT_EQ(report.rows()[1].path, "after");
  EXPECT_EQ(report.mismatched_ends(), 0u);
}

TEST(Allocations, AThreadWithoutMemoryForItsRegionsCountsNothing) {
  tarkel::timer::reset_regions();
  std::thread([] {
    out_of_memory = true;
    region_begin("lost");
    region_end("lost");
    out_of_memory = false;
  }).join();
  EXPECT_TRUE(tarkel::timer::collect_regions().rows().empty());
}

}  // namespace
