#include "command_words.hpp"

#include <cctype>
#include <cstring>
#include <optional>

namespace tarkel::tool {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// What sh would make of `c`, unquoted, other than a character of a word; or null.
const char* shell_meaning(char c, bool begins_word) {
  if (std::strchr("|&;<>()", c) != nullptr) return "as an operator";
  if (std::strchr("$`*?[", c) != nullptr) return "as an expansion";
  if (begins_word && c == '~') return "as an expansion";
  if (begins_word && c == '#') return "as a comment";
  return nullptr;
}

std::string refusal(char c, std::size_t at, const char* meaning) {
  return std::string("sh would read the '") + c + "' at byte " + std::to_string(at + 1) +
         " " + meaning;
}

// A name that an assignment before a command may set: a letter or '_', then also digits.
bool is_name(const std::string& text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (const char c : text) {
    if (c != '_' && !std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The words read so far, and the one being read.
class splitter {
 public:
  explicit splitter(const std::string& text) : text_(text) {}

  std::variant<std::vector<std::string>, std::string> split() {
    for (at_ = 0; at_ < text_.size(); ++at_) {
      if (const auto error = read(text_[at_])) return *error;
    }
    end_word();
    if (words_.empty()) return std::string("it holds no words");
    return std::move(words_);
  }

 private:
  std::optional<std::string> read(char c) {
    if (is_blank(c)) {
      end_word();
      return std::nullopt;
    }
    if (c == '\'') return single_quoted();
    if (c == '"') return double_quoted();
    if (c == '\\') return escaped();
    if (const char* meaning = shell_meaning(c, !in_word_)) {
      return refusal(c, at_, meaning);
    }
    // Only the first word can be an assignment: the command's name comes after it.
    if (c == '=' && words_.empty() && unquoted_ && is_name(word_)) {
      return "sh would read '" + word_ + "=' as an assignment";
    }
    add(c);
    return std::nullopt;
  }

  std::optional<std::string> single_quoted() {
    const std::size_t close = text_.find('\'', at_ + 1);
    if (close == std::string::npos) return std::string("a single quote is not closed");
    begin_quoted();
    word_.append(text_, at_ + 1, close - at_ - 1);
    at_ = close;
    return std::nullopt;
  }

  // Inside double quotes sh still expands $ and `, and a backslash escapes only these,
  // itself, the quote and a line feed.
  std::optional<std::string> double_quoted() {
    begin_quoted();
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') return std::nullopt;
      if (c == '$' || c == '`') return refusal(c, at_, "as an expansion");
      const bool escapes = c == '\\' && at_ + 1 < text_.size() &&
                           std::strchr("$`\"\\\n", text_[at_ + 1]) != nullptr;
      if (escapes && text_[++at_] == '\n') continue;
      word_ += text_[at_];
    }
    return std::string("a double quote is not closed");
  }

  std::optional<std::string> escaped() {
    if (at_ + 1 == text_.size()) return std::string("it ends in a backslash");
    if (text_[++at_] == '\n') return std::nullopt;
    begin_quoted();
    word_ += text_[at_];
    return std::nullopt;
  }

  void add(char c) {
    in_word_ = true;
    word_ += c;
  }

  // A quoted character begins a word, even an empty one, and makes it no assignment.
  void begin_quoted() {
    in_word_ = true;
    unquoted_ = false;
  }

  void end_word() {
    if (in_word_) words_.push_back(std::move(word_));
    word_.clear();
    in_word_ = false;
    unquoted_ = true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
  std::vector<std::string> words_;
  std::string word_;
  bool in_word_ = false;
  bool unquoted_ = true;  // no character of the word so far was quoted
};

}  // namespace

std::variant<std::vector<std::string>, std::string> command_words(
    const std::string& text) {
  return splitter(text).split();
}

std::vector<char*> argv_of(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace tarkel::tool
