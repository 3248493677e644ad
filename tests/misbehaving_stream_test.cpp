// Reports into streams whose buffer or number facet misbehaves: each ends as one
// formatted insertion per item would leave it, on this standard library.
#include <gtest/gtest.h>

#include <iostream>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>

#include "fake_platform.hpp"
#include "reference_report.hpp"
#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_times;

struct buffer_broke {};
struct facet_broke {};

// Takes `capacity` bytes, then throws; or, with `takes_part`, takes at most 16 bytes a
// call, as one write(2) a call may.
class misbehaving_buffer : public std::streambuf {
 public:
  misbehaving_buffer(std::size_t capacity, bool takes_part)
      : capacity_(capacity), takes_part_(takes_part) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (takes_part_) {
      const std::streamsize taken = count < 16 ? count : 16;
      text_.append(bytes, static_cast<std::size_t>(taken));
      return taken;
    }
    for (std::streamsize at = 0; at < count; ++at) {
      if (text_.size() == capacity_) throw buffer_broke();
      text_ += bytes[at];
    }
    return count;
  }

 private:
  std::size_t capacity_;
  bool takes_part_;
  std::string text_;
};

// Throws from every number it is asked to write.
struct throwing_num_put : std::num_put<char> {
  iter_type do_put(iter_type, std::ios_base&, char, double) const override {
    throw facet_broke();
  }
};

enum class thrown { nothing, buffer, facet, stream_failure };

struct outcome {
  std::string text;
  std::streamsize width;
  bool bad;
  bool fail;
  thrown exception;

  bool operator==(const outcome& o) const {
    return text == o.text && width == o.width && bad == o.bad && fail == o.fail &&
           exception == o.exception;
  }
  friend void PrintTo(const outcome& o, std::ostream* os) {
    *os << "text '" << o.text << "' width " << o.width << " bad " << o.bad << " fail "
        << o.fail << " thrown " << static_cast<int>(o.exception);
  }
};

struct stream_case {
  const char* name;
  friend void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }
  std::string format;
  std::size_t capacity;  // bytes the buffer takes before it throws
  bool takes_part;
  bool throwing_facet;
  std::ios_base::iostate exceptions;
  std::streamsize width;
};

const cpu_times record{1'234'567'891, 987'654'321, 12'345'678};

// Reports `record` to std::cout from a stopped timer on the scripted clocks.
void report_record(const std::string& format) {
  const tarkel_test::scripted_platform platform(
      {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(0, 0, 0),
       tarkel_test::sample_at(record.wall, record.user, record.system)});
  auto_cpu_timer timer(6, format);
  timer.stop();
  timer.report();
}

template <typename Report>
outcome run(const stream_case& c, std::ostream& stream, Report report) {
  misbehaving_buffer buffer(c.capacity, c.takes_part);
  std::streambuf* const previous = stream.rdbuf(&buffer);
  stream.imbue(c.throwing_facet
                   ? std::locale(std::locale::classic(), new throwing_num_put)
                   : std::locale::classic());
  stream.width(c.width);
  stream.exceptions(c.exceptions);
  thrown exception = thrown::nothing;
  try {
    report();
  } catch (const buffer_broke&) {
    exception = thrown::buffer;
  } catch (const facet_broke&) {
    exception = thrown::facet;
  } catch (const std::ios_base::failure&) {
    exception = thrown::stream_failure;
  }
  const outcome result{buffer.text(), stream.width(), stream.bad(), stream.fail(),
                       exception};
  stream.exceptions(std::ios_base::goodbit);
  stream.clear();
  stream.width(0);
  stream.imbue(std::locale::classic());
  stream.rdbuf(previous);
  return result;
}

class MisbehavingStream : public testing::TestWithParam<stream_case> {};

TEST_P(MisbehavingStream, EndsAsOneInsertionPerItem) {
  const stream_case& c = GetParam();
  std::ostream reference_stream(nullptr);
  const outcome expected = run(c, reference_stream, [&] {
    tarkel_test::reference_report(record, reference_stream, c.format, 6);
  });

  EXPECT_EQ(run(c, std::cout, [&] { report_record(c.format); }), expected);
}

constexpr auto none = std::ios_base::goodbit;
constexpr auto bad = std::ios_base::badbit;
constexpr auto fail = std::ios_base::failbit;
constexpr std::size_t unlimited = std::size_t(-1);

const stream_case stream_cases[] = {
    // A buffer that throws part-way: its exception passes on only where badbit does.
    {"BufferThrowsInText", "ab%w", 1, false, false, none, 0},
    {"BufferThrowsInTextWithBadbitMask", "ab%w", 1, false, false, bad, 0},
    {"BufferThrowsInTextWithFailbitMask", "ab%w", 1, false, false, fail, 0},
    {"BufferThrowsInNumber", "ab%w", 4, false, false, none, 0},
    {"BufferThrowsInNumberWithBadbitMask", "ab%w", 4, false, false, bad, 0},
    {"BufferThrowsInPaddedText", "ab%w", 2, false, false, none, 8},
    {"BufferThrowsInPaddedNumber", "%wab", 2, false, false, none, 12},
    {"BufferThrowsInPaddedNumberWithBadbitMask", "%wab", 2, false, false, bad, 12},
    // A number facet that throws: the report ends before its item.
    {"FacetThrows", "ab%wcd", unlimited, false, true, none, 0},
    {"FacetThrowsWithBadbitMask", "ab%wcd", unlimited, false, true, bad, 0},
    {"FacetThrowsWithFailbitMask", "ab%wcd", unlimited, false, true, fail, 0},
    {"FacetThrowsInFirstItem", "%wcd", unlimited, false, true, none, 6},
    {"FacetThrowsInLastItem", "ab%w", unlimited, false, true, fail, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingStream, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return info.param.name; });

// A buffer that takes part of each call gets the rest in later calls, where one
// insertion would stop at the first short call.
TEST(BufferTakingPart, GetsTheWholeReport) {
  const stream_case c{"", "", unlimited, true, false, bad, 40};
  const outcome written =
      run(c, std::cout, [&] { report_record("%w and more than sixteen bytes"); });
  EXPECT_EQ(written,
            (outcome{std::string(32, ' ') + "1.234568 and more than sixteen bytes", 0,
                     false, false, thrown::nothing}));
}

// The stream's own num_put lays a padded number out on the stack; a report pads it in
// the heap, so a width of any size is only memory.
TEST(HugeWidth, PadsTheFirstNumberInTheHeap) {
  std::ostringstream text;
  std::streambuf* const previous = std::cout.rdbuf(text.rdbuf());
  std::cout.imbue(tarkel_test::with_numpunct<tarkel_test::comma_decimals>());
  constexpr std::streamsize width = 16 << 20;  // beyond a thread's whole stack
  std::cout.width(width);
  report_record("%w s");
  const std::streamsize width_after = std::cout.width();
  std::cout.imbue(std::locale::classic());
  std::cout.rdbuf(previous);

  EXPECT_EQ(width_after, 0);
  const std::string report = text.str();
  ASSERT_EQ(report.size(), static_cast<std::size_t>(width) + 2);
  EXPECT_EQ(report.find_first_not_of(' '), static_cast<std::size_t>(width) - 8);
  EXPECT_EQ(report.substr(report.size() - 10), "1,234568 s");
}

}  // namespace
