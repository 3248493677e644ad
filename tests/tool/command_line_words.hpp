// A command line as main() receives it, for the tool's in-process tests.
#ifndef TARKEL_TESTS_TOOL_COMMAND_LINE_WORDS_HPP
#define TARKEL_TESTS_TOOL_COMMAND_LINE_WORDS_HPP

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"

namespace tarkel_test {

// The words after "tarkel-time", kept alive with the options that point into them.
class command_line {
 public:
  explicit command_line(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "tarkel-time");
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }

  std::variant<tarkel::tool::options, tarkel::tool::early_exit> parse(
      const char* time_variable = nullptr) {
    return tarkel::tool::parse(static_cast<int>(words_.size()), argv_.data(),
                               time_variable);
  }

  char** command() { return argv_.data() + 1; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace tarkel_test

#endif  // TARKEL_TESTS_TOOL_COMMAND_LINE_WORDS_HPP
