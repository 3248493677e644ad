// A fixture that swaps std::cout's buffer for a string's, and puts back everything a
// test may change.
#ifndef TARKEL_TIMER_TESTS_CAPTURED_COUT_HPP
#define TARKEL_TIMER_TESTS_CAPTURED_COUT_HPP

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

class CapturedCout : public testing::Test {
 protected:
  CapturedCout() : previous_(std::cout.rdbuf(captured_.rdbuf())) {
    saved_.copyfmt(std::cout);
  }
  ~CapturedCout() override {
    std::cout.copyfmt(saved_);
    std::cout.rdbuf(previous_);
  }
  std::string cout_text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
  std::ios saved_{nullptr};
};

#endif  // TARKEL_TIMER_TESTS_CAPTURED_COUT_HPP
