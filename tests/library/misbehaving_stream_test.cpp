// Reports into streams whose buffer or number facet misbehaves. On every standard
// library, the buffer keeps what it took, the stream ends bad with width 0, and the
// exception passes on only where badbit is in its exceptions().
#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "fake_platform.hpp"
#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_times;

struct buffer_broke {};
struct facet_broke {};

// What a buffer does once it holds its capacity: throws, or takes no more; or, with
// no capacity, it takes at most 16 bytes a call, as one write(2) a call may, or it takes
// every byte and fails to sync, on a stream that the test makes unitbuf.
enum class when_full { throws, refuses, takes_part, fails_sync };

class misbehaving_buffer : public std::streambuf {
 public:
  misbehaving_buffer(std::size_t capacity, when_full fault)
      : capacity_(capacity), fault_(fault) {}
  const std::string& text() const { return text_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (fault_ == when_full::takes_part) {
      const std::streamsize taken = count < 16 ? count : 16;
      text_.append(bytes, static_cast<std::size_t>(taken));
      return taken;
    }
    for (std::streamsize at = 0; at < count; ++at) {
      if (text_.size() == capacity_) {
        if (fault_ == when_full::throws) throw buffer_broke();
        return at;
      }
      text_ += bytes[at];
    }
    return count;
  }
  int sync() override { return fault_ == when_full::fails_sync ? -1 : 0; }

 private:
  std::size_t capacity_;
  when_full fault_;
  std::string text_;
};

// Throws from every number it is asked to write.
struct throwing_num_put : std::num_put<char> {
  iter_type do_put(iter_type, std::ios_base&, char, double) const override {
    throw facet_broke();
  }
};

enum class thrown { nothing, buffer, facet, stream_failure, out_of_memory };

struct outcome {
  std::string text;
  std::streamsize width;
  std::ios_base::iostate state;
  thrown exception;

  bool operator==(const outcome& o) const {
    return text == o.text && width == o.width && state == o.state &&
           exception == o.exception;
  }
  friend void PrintTo(const outcome& o, std::ostream* os) {
    *os << "text '" << o.text << "' width " << o.width << " state " << o.state
        << " thrown " << static_cast<int>(o.exception);
  }
};

struct stream_case {
  const char* name;
  friend void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }
  std::string format;
  std::size_t capacity;  // bytes the buffer takes before its fault
  when_full fault;
  bool throwing_facet;
  std::ios_base::iostate exceptions;
  std::streamsize width;
  outcome expected;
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
  misbehaving_buffer buffer(c.capacity, c.fault);
  std::streambuf* const previous = stream.rdbuf(&buffer);
  stream.imbue(c.throwing_facet
                   ? std::locale(std::locale::classic(), new throwing_num_put)
                   : std::locale::classic());
  stream.width(c.width);
  if (c.fault == when_full::fails_sync) stream.setf(std::ios_base::unitbuf);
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
  } catch (const std::bad_alloc&) {
    exception = thrown::out_of_memory;
  } catch (const std::length_error&) {
    exception = thrown::out_of_memory;
  }
  const outcome result{buffer.text(), stream.width(), stream.rdstate(), exception};
  stream.exceptions(std::ios_base::goodbit);
  stream.unsetf(std::ios_base::unitbuf);
  stream.clear();
  stream.width(0);
  stream.imbue(std::locale::classic());
  stream.rdbuf(previous);
  return result;
}

class MisbehavingStream : public testing::TestWithParam<stream_case> {};

TEST_P(MisbehavingStream, EndsBadWithWidthZero) {
  const stream_case& c = GetParam();
  EXPECT_EQ(run(c, std::cout, [&] { report_record(c.format); }), c.expected);
}

constexpr auto none = std::ios_base::goodbit;
constexpr auto bad = std::ios_base::badbit;
constexpr auto fail = std::ios_base::failbit;
constexpr std::size_t unlimited = std::size_t(-1);
constexpr when_full throws = when_full::throws;
constexpr when_full refuses = when_full::refuses;
constexpr when_full fails_sync = when_full::fails_sync;
// Beyond the longest string of any target, so that no memory is taken for it.
constexpr std::streamsize huge_width = std::numeric_limits<std::streamsize>::max();

const stream_case stream_cases[] = {
    // A buffer that throws part-way: its exception passes on only where badbit does.
    {"BufferThrowsInText",
     "ab%w",
     1,
     throws,
     false,
     none,
     0,
     {"a", 0, bad, thrown::nothing}},
    {"BufferThrowsInTextWithBadbitMask",
     "ab%w",
     1,
     throws,
     false,
     bad,
     0,
     {"a", 0, bad, thrown::buffer}},
    {"BufferThrowsInTextWithFailbitMask",
     "ab%w",
     1,
     throws,
     false,
     fail,
     0,
     {"a", 0, bad, thrown::nothing}},
    {"BufferThrowsInNumber",
     "ab%w",
     4,
     throws,
     false,
     none,
     0,
     {"ab1.", 0, bad, thrown::nothing}},
    {"BufferThrowsInNumberWithBadbitMask",
     "ab%w",
     4,
     throws,
     false,
     bad,
     0,
     {"ab1.", 0, bad, thrown::buffer}},
    {"BufferThrowsInPaddedText",
     "ab%w",
     2,
     throws,
     false,
     none,
     8,
     {"  ", 0, bad, thrown::nothing}},
    {"BufferThrowsInPaddedNumber",
     "%wab",
     2,
     throws,
     false,
     none,
     12,
     {"  ", 0, bad, thrown::nothing}},
    {"BufferThrowsInPaddedNumberWithBadbitMask",
     "%wab",
     2,
     throws,
     false,
     bad,
     12,
     {"  ", 0, bad, thrown::buffer}},
    // A buffer that takes less than the whole report: badbit, and its failure where
    // badbit is enabled.
    {"BufferRefusesInText",
     "ab%w",
     1,
     refuses,
     false,
     none,
     0,
     {"a", 0, bad, thrown::nothing}},
    {"BufferRefusesInPaddedNumberWithBadbitMask",
     "%wab",
     2,
     refuses,
     false,
     bad,
     12,
     {"  ", 0, bad, thrown::stream_failure}},
    {"BufferRefusesInNumberWithFailbitMask",
     "ab%w",
     4,
     refuses,
     false,
     fail,
     0,
     {"ab1.", 0, bad, thrown::nothing}},
    // A unitbuf stream whose buffer fails to sync after taking the whole report.
    {"SyncFails",
     "ab%w",
     unlimited,
     fails_sync,
     false,
     none,
     0,
     {"ab1.234568", 0, bad, thrown::nothing}},
    {"SyncFailsWithBadbitMask",
     "ab%w",
     unlimited,
     fails_sync,
     false,
     bad,
     0,
     {"ab1.234568", 0, bad, thrown::stream_failure}},
    // A width the heap cannot hold: the allocation failure passes on before any text,
    // whatever the mask, and the stream is left as it was.
    {"WidthBeyondTheHeap",
     "%w",
     unlimited,
     throws,
     false,
     none,
     huge_width,
     {"", huge_width, none, thrown::out_of_memory}},
    {"WidthBeyondTheHeapWithBadbitMask",
     "%w",
     unlimited,
     throws,
     false,
     bad,
     huge_width,
     {"", huge_width, none, thrown::out_of_memory}},
    // A number facet that throws: the report ends before its item.
    {"FacetThrows",
     "ab%wcd",
     unlimited,
     throws,
     true,
     none,
     0,
     {"ab", 0, bad, thrown::nothing}},
    {"FacetThrowsWithBadbitMask",
     "ab%wcd",
     unlimited,
     throws,
     true,
     bad,
     0,
     {"ab", 0, bad, thrown::facet}},
    {"FacetThrowsWithFailbitMask",
     "ab%wcd",
     unlimited,
     throws,
     true,
     fail,
     0,
     {"ab", 0, bad, thrown::nothing}},
    {"FacetThrowsInFirstItem",
     "%wcd",
     unlimited,
     throws,
     true,
     none,
     6,
     {"", 0, bad, thrown::nothing}},
    {"FacetThrowsInLastItem",
     "ab%w",
     unlimited,
     throws,
     true,
     fail,
     0,
     {"ab", 0, bad, thrown::nothing}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingStream, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return info.param.name; });

// timer_stats' line and a summary's on such streams, written as a report is. The
// format is left empty: each row names what it writes.
enum class line_of { stats, summary };

struct line_case {
  const char* name;
  friend void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }
  line_of written;
  stream_case stream;
};

class MisbehavingStreamLine : public testing::TestWithParam<line_case> {};

TEST_P(MisbehavingStreamLine, EndsBadWithWidthZero) {
  const line_case& c = GetParam();
  tarkel::timer::timer_stats stats("parse");
  stats.add({1, 1, 1});
  const auto write = [&] {
    if (c.written == line_of::stats) {
      std::cout << stats;
    } else {
      std::cout << stats.snapshot();
    }
  };
  EXPECT_EQ(run(c.stream, std::cout, write), c.stream.expected);
}

const std::string summary_text =
    "1 interval; wall mean 1ns, stddev 0ns, min 1ns, max 1ns, median 1ns, p99 1ns; "
    "total user 1ns, system 1ns; cpu mean 2ns, median 2ns, p99 2ns";
const std::string stats_text = "parse: " + summary_text;

const line_case line_cases[] = {
    {"StatsBufferThrows",
     line_of::stats,
     {"", "", 4, throws, false, none, 0, {"pars", 0, bad, thrown::nothing}}},
    {"StatsBufferThrowsWithBadbitMask",
     line_of::stats,
     {"", "", 4, throws, false, bad, 0, {"pars", 0, bad, thrown::buffer}}},
    {"StatsBufferRefusesPadded",
     line_of::stats,
     {"", "", 3, refuses, false, none, 200, {"   ", 0, bad, thrown::nothing}}},
    {"StatsBufferRefusesWithBadbitMask",
     line_of::stats,
     {"", "", 3, refuses, false, bad, 0, {"par", 0, bad, thrown::stream_failure}}},
    {"StatsSyncFails",
     line_of::stats,
     {"",
      "",
      unlimited,
      fails_sync,
      false,
      none,
      0,
      {stats_text, 0, bad, thrown::nothing}}},
    {"StatsSyncFailsWithBadbitMask",
     line_of::stats,
     {"",
      "",
      unlimited,
      fails_sync,
      false,
      bad,
      0,
      {stats_text, 0, bad, thrown::stream_failure}}},
    {"SummaryBufferThrows",
     line_of::summary,
     {"", "", 4, throws, false, none, 0, {"1 in", 0, bad, thrown::nothing}}},
    {"SummaryBufferThrowsWithBadbitMask",
     line_of::summary,
     {"", "", 4, throws, false, bad, 0, {"1 in", 0, bad, thrown::buffer}}},
    {"SummaryBufferRefusesWithFailbitMask",
     line_of::summary,
     {"", "", 3, refuses, false, fail, 200, {"   ", 0, bad, thrown::nothing}}},
    {"SummarySyncFailsWithBadbitMask",
     line_of::summary,
     {"",
      "",
      unlimited,
      fails_sync,
      false,
      bad,
      0,
      {summary_text, 0, bad, thrown::stream_failure}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MisbehavingStreamLine, testing::ValuesIn(line_cases),
                         [](const auto& info) { return info.param.name; });

// A scoped timer's destructor on such a stream ends it bad and throws nothing.
TEST(SyncFailing, DestructorEndsTheStreamBadAndThrowsNothing) {
  const stream_case c{"", "", unlimited, when_full::fails_sync, false, bad, 0, {}};
  const outcome written = run(c, std::cout, [] {
    const tarkel_test::scripted_platform platform(
        {tarkel_test::sample_at(0, 0, 0), tarkel_test::sample_at(0, 0, 0),
         tarkel_test::sample_at(record.wall, record.user, record.system)});
    auto_cpu_timer timer(6, "%w");
  });
  EXPECT_EQ(written, (outcome{"1.234568", 0, std::ios_base::badbit, thrown::nothing}));
}

// A buffer that takes part of each call gets the rest in later calls, where one
// insertion would stop at the first short call.
TEST(BufferTakingPart, GetsTheWholeReport) {
  const stream_case c{"", "", unlimited, when_full::takes_part, false, bad, 40, {}};
  const outcome written =
      run(c, std::cout, [&] { report_record("%w and more than sixteen bytes"); });
  EXPECT_EQ(written,
            (outcome{std::string(32, ' ') + "1.234568 and more than sixteen bytes", 0,
                     std::ios_base::goodbit, thrown::nothing}));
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
