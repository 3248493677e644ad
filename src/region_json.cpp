// region_report as JSON: one object with the rows depth-first, and a reader that
// accepts exactly that shape, in one pass, and throws on anything else.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "region_json.hpp"
#include "region_tree.hpp"
#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace detail {

void append_json_string(std::string& text, std::string_view value) {
  text += '"';
  for (const char c : value) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, pass the
    // test below, and index hex out of its range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      text += "\\u00";
      text += hex[byte >> 4];
      text += hex[byte & 0xf];
    } else {
      text += c;
    }
  }
  text += '"';
}

namespace {

// The noreturn mark lets callers use this as the last act of a branch that would otherwise have to
// yield a value.
[[noreturn]] void damaged(const char* what) {
  throw std::invalid_argument(std::string("region_report::from_json: ") + what);
}

// A cursor over the text, which it views and does not own, so the text must outlive the reader.
// The public methods skip white space before their token, so callers need not, and `at` never
// passes text.size().
class json_reader {
 public:
  explicit json_reader(std::string_view text) noexcept : text(text) {}

  // Whether the next character, after white space, is `c`; takes it if so.
  bool take(char c) noexcept {
    skip_space();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) damaged("unexpected character or end");
  }
  void expect_end() {
    skip_space();
    if (at != text.size()) damaged("text after the report");
  }

  // Reads a quoted string and decodes its escapes. Bytes from 0x20 up are copied as they stand, so
  // only what follows a backslash is changed.
  std::string string() {
    expect('"');
    std::string value;
    while (true) {
      if (at == text.size()) damaged("unterminated string");
      const char c = text[at++];
      if (c == '"') return value;
      if (static_cast<unsigned char>(c) < 0x20) damaged("control character in a string");
      if (c != '\\') {
        value += c;
        continue;
      }
      if (at == text.size()) damaged("unterminated string");
      // Taking the character here leaves `at` on the first hex digit, where code_point() expects
      // it after a 'u'.
      const char escaped = text[at++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          value += escaped;
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'u':
          append_code_point(value, code_point());
          break;
        default:
          damaged("unknown escape");
      }
    }
  }

  // Reads plain decimal digits and stops at the first other character. A fraction or an exponent
  // is refused by whatever the caller expects next: of "1.5" this takes the 1, and the '.' is then
  // neither ',' nor '}'.
  std::uint64_t unsigned_number() {
    skip_space();
    if (at == text.size() || text[at] < '0' || text[at] > '9') damaged("not a number");
    // A single 0 is a number, but 07 is not.
    if (text[at] == '0' && at + 1 < text.size() && text[at + 1] >= '0' &&
        text[at + 1] <= '9') {
      damaged("leading zero");
    }
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text[at++] - '0');
      // Tested before multiplying, since the product itself could wrap. The largest value ends in
      // 5: with 1844674407370955161 read so far, a 5 still fits, while a 6 lowers the limit to
      // 1844674407370955160 and is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        damaged("number out of range");
      }
      value = value * 10 + digit;
    }
    return value;
  }

  std::int64_t signed_number() {
    const bool negative = take('-');
    const std::uint64_t magnitude = unsigned_number();
    constexpr auto largest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive, so a magnitude of 2^63 is accepted
    // only after a minus sign.
    if (magnitude > largest + (negative ? 1 : 0)) damaged("number out of range");
    // Negated while still unsigned, because 2^63 has no positive signed counterpart to negate.
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
  }

 private:
  void skip_space() noexcept {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' ||
                                text[at] == '\t')) {
      ++at;
    }
  }

  unsigned hex_quad() {
    // One check covers all four reads below. The subtraction cannot wrap, as `at` is at most
    // text.size().
    if (text.size() - at < 4) damaged("short \\u escape");
    unsigned value = 0;
    for (int digit = 0; digit < 4; ++digit) {
      const char c = text[at++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        damaged("bad \\u escape");
      }
    }
    return value;
  }

  // After "\u": one code point, a surrogate pair taken together.
  unsigned code_point() {
    const unsigned first = hex_quad();
    if (first >= 0xdc00 && first < 0xe000) damaged("lone low surrogate");
    // Anything outside the surrogate range is a whole code point by itself; from here on `first`
    // is a high surrogate and needs its partner.
    if (first < 0xd800 || first >= 0xdc00) return first;
    // At the end of the text substr gives a shorter view, which compares unequal, so this needs no
    // length check of its own.
    if (text.substr(at, 2) != "\\u") damaged("lone high surrogate");
    at += 2;
    const unsigned second = hex_quad();
    if (second < 0xdc00 || second >= 0xe000) damaged("lone high surrogate");
    // Each half carries ten bits. For d83d and de00: 0x3d << 10 is 0xf400, plus 0x200 and 0x10000
    // gives 0x1f600.
    return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
  }

  // Appends the point as UTF-8 in one to four bytes; the shift binds tighter than the or. For 0xe9
  // the bytes are 0xc0 | 3 and 0x80 | 0x29, that is c3 a9.
  static void append_code_point(std::string& value, unsigned point) {
    const auto byte = [&value](unsigned b) { value += static_cast<char>(b); };
    if (point < 0x80) {
      byte(point);
    } else if (point < 0x800) {
      byte(0xc0 | point >> 6);
      byte(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
      byte(0xe0 | point >> 12);
      byte(0x80 | (point >> 6 & 0x3f));
      byte(0x80 | (point & 0x3f));
    } else {
      byte(0xf0 | point >> 18);
      byte(0x80 | (point >> 12 & 0x3f));
      byte(0x80 | (point >> 6 & 0x3f));
      byte(0x80 | (point & 0x3f));
    }
  }

  std::string_view text;
  std::size_t at = 0;
};

// Reads the members of one object, each once, through `member(name)`, which returns
// the bit that names it, or 0 for an unknown one. Returns the bits read.
template <typename Member>
unsigned read_object(json_reader& reader, Member member) {
  reader.expect('{');
  unsigned seen = 0;
  if (reader.take('}')) return seen;
  // A comma must be followed by another member: after a trailing one, string() fails on the
  // closing brace.
  do {
    const std::string name = reader.string();
    reader.expect(':');
    // The callback also consumes the value, so it must run before the next ',' or '}' is looked
    // for. A repeated member has therefore already been stored when it is refused, and the
    // exception discards the partial result.
    const unsigned bit = member(name);
    if (bit == 0) damaged("unknown member");
    if ((seen & bit) != 0) damaged("member given twice");
    seen |= bit;
  } while (reader.take(','));
  reader.expect('}');
  return seen;
}

// Reads one row, its members in any order. Each name maps to its own bit, so that the set read can
// be checked at the end.
region_report::row read_row(json_reader& reader) {
  region_report::row row;
  const auto duration = [&reader] {
    return std::chrono::nanoseconds(reader.signed_number());
  };
  const unsigned seen = read_object(reader, [&](const std::string& name) -> unsigned {
    if (name == "path") {
      // The path is parsed but dropped, because region_tree::finish() rebuilds it from the names
      // and the nesting.
      reader.string();
      return 1u;
    }
    if (name == "name") {
      row.name = reader.string();
      return 2u;
    }
    if (name == "depth") {
      const std::uint64_t depth = reader.unsigned_number();
      // Matters where size_t is narrower than 64 bits, as the cast below would cut the value
      // short.
      if (depth > std::numeric_limits<std::size_t>::max()) damaged("number out of range");
      row.depth = static_cast<std::size_t>(depth);
      return 4u;
    }
    if (name == "calls") {
      row.calls = reader.unsigned_number();
      return 8u;
    }
    if (name == "threads") {
      row.threads = reader.unsigned_number();
      return 16u;
    }
    if (name == "inclusive") {
      row.inclusive = duration();
      return 32u;
    }
    if (name == "exclusive") {
      row.exclusive = duration();
      return 64u;
    }
    if (name == "thread_min") {
      row.thread_min = duration();
      return 128u;
    }
    if (name == "thread_max") {
      row.thread_max = duration();
      return 256u;
    }
    if (name == "mismatched_ends") {
      row.mismatched_ends = reader.unsigned_number();
      return 512u;
    }
    return 0u;
  });
  // The ten bits add up to 1023. Setting bit 1 here makes the path optional and leaves the other
  // nine required.
  if ((seen | 1u) != 1023u) damaged("a row lacks a member");
  // A row with no threads must have zero for both times, since merge_into() ignores them in such a
  // row and they would be lost.
  if (row.thread_min > row.thread_max ||
      (row.threads == 0 &&
       (row.thread_min.count() != 0 || row.thread_max.count() != 0))) {
    damaged("thread times out of order");
  }
  return row;
}

}  // namespace
}  // namespace detail

std::string region_report::to_json() const {
  std::string text = "{\"tarkel_regions\":1,\"mismatched_outside\":";
  text += std::to_string(mismatched_outside);
  text += ",\"rows\":[";
  for (const row& r : all_rows) {
    // Only the first row has the address of the array's start, so every later one is preceded by a
    // comma.
    if (&r != all_rows.data()) text += ',';
    text += "{\"path\":";
    detail::append_json_string(text, r.path);
    text += ",\"name\":";
    detail::append_json_string(text, r.name);
    const auto member = [&text](const char* name, auto value) {
      text += ",\"";
      text += name;
      text += "\":";
      text += std::to_string(value);
    };
    member("depth", r.depth);
    member("calls", r.calls);
    member("threads", r.threads);
    // Durations are written as whole nanoseconds, which signed_number() reads back exactly.
    member("inclusive", r.inclusive.count());
    member("exclusive", r.exclusive.count());
    member("thread_min", r.thread_min.count());
    member("thread_max", r.thread_max.count());
    member("mismatched_ends", r.mismatched_ends);
    text += '}';
  }
  text += "]}";
  return text;
}

// Feeds the rows to a region_tree as they are parsed, then lets the tree build the report. The
// whole text counts as one source, so a path that occurs twice is refused.
region_report region_report::from_json(std::string_view json) {
  detail::json_reader reader(json);
  detail::region_tree tree;
  tree.begin_source();
  const unsigned seen =
      detail::read_object(reader, [&](const std::string& name) -> unsigned {
        if (name == "tarkel_regions") {
          if (reader.unsigned_number() != 1) detail::damaged("unknown version");
          return 1u;
        }
        if (name == "mismatched_outside") {
          tree.add_mismatched_outside(reader.unsigned_number());
          return 2u;
        }
        if (name != "rows") return 0u;
        reader.expect('[');
        if (reader.take(']')) return 4u;
        do {
          // Rows must come parents first: add() refuses a depth that skips a level and a name
          // repeated under the same parent.
          if (!tree.add(detail::read_row(reader)))
            detail::damaged("rows out of tree order");
        } while (reader.take(','));
        reader.expect(']');
        return 4u;
      });
  reader.expect_end();
  // The bits 1, 2 and 4 make 7: all three members are required, though an empty list of rows will
  // do.
  if (seen != 7u) detail::damaged("a member is missing");
  // Checked only now, because a row's children follow it in the text.
  if (!tree.adds_up()) detail::damaged("times that do not add up");
  return tree.finish();
}

}  // namespace tarkel::timer
