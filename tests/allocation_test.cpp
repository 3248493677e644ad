// Counts the heap allocations the timers make, with a replaced global operator new that
// the library's calls bind to as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <streambuf>

#include "tarkel/timer.hpp"

namespace {
int allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

class discarding_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

TEST(Allocations, CpuTimerAllocatesNothing) {
  const int before = allocations;
  tarkel::timer::cpu_timer timer;
  timer.stop();
  timer.resume();
  timer.elapsed();
  timer.start();
  EXPECT_EQ(allocations, before);
}

TEST(Allocations, AutoCpuTimerAllocatesOnlyItsFormatCopy) {
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  const int before = allocations;
  {
    tarkel::timer::auto_cpu_timer timer(discard);  // the default format is not short
    EXPECT_EQ(allocations, before + 1);
    timer.report();
  }
  EXPECT_EQ(allocations, before + 1);
}

}  // namespace
