/*
 * Reads JSON by recursive descent over one string. parse_json makes a reader, whose document()
 * calls next_value; that picks a reading method by the first byte, and objects and arrays call it
 * again for what they hold. All the methods share the position `at_`, which moves forward past
 * what has been read. The first failure records its message and place, and an empty optional then
 * passes up through each caller.
 */
#include "json_value.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarkel::tool {
namespace {

// Nesting deeper than any report of the tool's, so that a hostile file cannot exhaust
// the stack.
constexpr int deepest_nesting = 64;

// Keeps a reference to the text, which must outlive the reader. The methods for objects, arrays
// and strings are entered with `at_` on the opening byte and, on success, leave it just past the
// closing one.
class reader {
 public:
  explicit reader(const std::string& text) : text_(text) {}

  std::optional<json_value> document() {
    auto value = next_value(0);
    skip_space();
    if (value && at_ != text_.size()) return failure("text after the JSON value");
    return value;
  }

  const std::string& error() const { return error_; }

 private:
  std::optional<json_value> next_value(int depth) {
    skip_space();
    // The outermost value has depth 0, so 65 arrays one inside the other are still read and a 66th
    // is refused.
    if (depth > deepest_nesting) return failure("nesting too deep");
    if (at_ == text_.size()) return failure("the text ends where a value should be");
    switch (text_[at_]) {
      case '{':
        return next_object(depth);
      case '[':
        return next_array(depth);
      case '"': {
        auto text = next_string();
        if (!text) return std::nullopt;
        return json_value{std::move(*text)};
      }
      case 't':
        return word("true", json_value{true});
      case 'f':
        return word("false", json_value{false});
      case 'n':
        return word("null", json_value{nullptr});
      default:
        return next_number();
    }
  }

  std::optional<json_value> next_object(int depth) {
    json_value::object members;
    ++at_;
    // The empty object is settled before the loop, which demands a member after each comma. In
    // {"a":1,} the closing brace is therefore met where a name should be, and refused.
    if (take('}')) return json_value{std::move(members)};
    do {
      skip_space();
      if (at_ == text_.size() || text_[at_] != '"')
        return failure("expected a member name");
      auto key = next_string();
      if (!key) return std::nullopt;
      if (!take(':')) return failure("expected ':'");
      auto value = next_value(depth + 1);
      if (!value) return std::nullopt;
      // Where a name comes twice, the later value replaces the earlier one.
      members[std::move(*key)] = std::move(*value);
    } while (take(','));
    if (!take('}')) return failure("expected ',' or '}'");
    return json_value{std::move(members)};
  }

  std::optional<json_value> next_array(int depth) {
    json_value::array elements;
    ++at_;
    if (take(']')) return json_value{std::move(elements)};
    do {
      auto value = next_value(depth + 1);
      if (!value) return std::nullopt;
      elements.push_back(std::move(*value));
    } while (take(','));
    if (!take(']')) return failure("expected ',' or ']'");
    return json_value{std::move(elements)};
  }

  std::optional<std::string> next_string() {
    std::string result;
    // The loop starts by stepping over the opening quote. Its own increment moves past the last
    // byte of an escape, which is why escape() stops on that byte and not after it.
    for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      const char byte = text_[at_];
      // Where char is signed, the bytes of UTF-8 text from 0x80 up would be negative without the
      // cast, and would be refused as control bytes.
      if (static_cast<unsigned char>(byte) < 0x20)
        return failure("a control byte in a string");
      if (byte != '\\') {
        result += byte;
      } else if (!escape(result)) {
        return failure("a bad escape in a string");
      }
    }
    if (at_ == text_.size()) return failure("a string without its closing '\"'");
    ++at_;
    return result;
  }

  // Appends what the escape at `at_` stands for, and leaves `at_` on its last byte.
  bool escape(std::string& result) {
    static constexpr std::pair<char, char> simple[] = {
        {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
        {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    if (++at_ == text_.size()) return false;
    for (const auto& [letter, byte] : simple) {
      if (text_[at_] == letter) {
        result += byte;
        return true;
      }
    }
    if (text_[at_] != 'u') return false;
    auto code = hex_unit();
    // A second half that comes first has no partner, and a surrogate by itself is no character.
    if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
    if (*code >= 0xD800 && *code < 0xDC00) {  // the first half of a surrogate pair
      if (text_.compare(at_ + 1, 2, "\\u") != 0) return false;
      // Moves from the last digit of the first half to the 'u' of the second, where hex_unit
      // expects to start.
      at_ += 2;
      const auto low = hex_unit();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(result, *code);
    return true;
  }

  // The four hex digits after `at_`, which is left on the last of them.
  std::optional<unsigned long> hex_unit() {
    if (at_ + 4 >= text_.size()) return std::nullopt;
    const std::string digits = text_.substr(at_ + 1, 4);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    if (*end != '\0' || digits.find_first_of("+- ") != std::string::npos) {
      return std::nullopt;
    }
    at_ += 4;
    return value;
  }

  // The lead byte marks the length and holds the top bits; each byte after it holds six more.
  // U+20AC takes three bytes: E2 82 AC.
  static void append_utf8(std::string& result, unsigned long code) {
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += {static_cast<char>(0xC0 | (code >> 6)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      result += {static_cast<char>(0xE0 | (code >> 12)),
                 static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      result += {static_cast<char>(0xF0 | (code >> 18)),
                 static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (code & 0x3F))};
    }
  }

  std::optional<json_value> next_number() {
    static constexpr char number_bytes[] = "+-.0123456789eE";
    const std::size_t start = at_;
    // strchr also finds the terminator of the list, so a zero byte in the text would count as part
    // of a number without the last test.
    while (at_ < text_.size() && std::strchr(number_bytes, text_[at_]) != nullptr &&
           text_[at_] != '\0') {
      ++at_;
    }
    const std::string digits = text_.substr(start, at_ - start);
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    // strtod must use up the whole run of bytes: in "1-2" it stops at the '-', and the text is
    // refused.
    if (digits.empty() || *end != '\0' || digits[0] == '+') {
      // Goes back so that the message names the byte where the value began.
      at_ = start;
      return failure("not a JSON value");
    }
    return json_value{value};
  }

  std::optional<json_value> word(const char* spelling, json_value value) {
    const std::size_t length = std::strlen(spelling);
    // What follows the word is left to the caller: "truex" is read as true, and document() then
    // refuses the 'x'.
    if (text_.compare(at_, length, spelling) != 0) return failure("not a JSON value");
    at_ += length;
    return value;
  }

  void skip_space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr &&
           text_[at_] != '\0') {
      ++at_;
    }
  }

  // Skips white space, then takes `expected` if it comes next.
  bool take(char expected) {
    skip_space();
    if (at_ == text_.size() || text_[at_] != expected) return false;
    ++at_;
    return true;
  }

  // The nullopt it returns converts to whichever optional the caller returns. Positions are
  // counted from 1, so a failure at the very start is "at byte 1".
  std::nullopt_t failure(const char* what) {
    if (error_.empty())
      error_ = std::string(what) + " at byte " + std::to_string(at_ + 1);
    return std::nullopt;
  }

  const std::string& text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

const json_value* json_value::member(const std::string& key) const {
  const auto* members = std::get_if<object>(&held);
  if (members == nullptr) return nullptr;
  const auto found = members->find(key);
  return found == members->end() ? nullptr : &found->second;
}

std::optional<json_value> parse_json(const std::string& text, std::string& error) {
  reader read(text);
  auto value = read.document();
  // `error` is left as it was when the text is read successfully.
  if (!value) error = read.error();
  return value;
}

}  // namespace tarkel::tool
