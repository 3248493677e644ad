// Many threads sampling and reporting at once, for the thread sanitizer build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "reference_report.hpp"
#include "tarkel/timer.hpp"
#include "test_locales.hpp"

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;
using tarkel::timer::thread_cpu_timer;

std::atomic<bool> timed_before_cancellation{false};

// Run in a process of its own, so that the threads' first samples are the process's
// first, and race to fill the tick-factor cache and to number the threads.
TEST(Threads, RaceToTheFirstSampleThenTimeAndFormatOnTheirOwn) {
  constexpr int thread_count = 16;
  std::atomic<int> waiting{thread_count};
  std::vector<std::string> reports(thread_count);
  std::vector<std::string> formatted(thread_count);
  std::vector<cpu_times> own(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) {
      }
      thread_cpu_timer own_timer;
      cpu_timer timer;
      std::ostringstream stream;
      {
        auto_cpu_timer scoped(stream, 3);
        volatile unsigned sink = 0;
        for (unsigned n = 0; n < 100'000; ++n) sink = sink + n;
      }
      timer.stop();
      own_timer.stop();
      reports[i] = stream.str();
      formatted[i] = tarkel::timer::format(timer.elapsed(), 3, "%w %u %s %t %p");
      own[i] = own_timer.elapsed();
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex report(
      R"( \d+\.\d{3}s wall, \d+\.\d{3}s user \+ \d+\.\d{3}s system = )"
      R"(\d+\.\d{3}s CPU \((\d+\.\d|n/a)%\)\n)");
  const std::regex line(R"((\d+\.\d{3} ){4}(\d+\.\d|n/a))");
  for (int i = 0; i < thread_count; ++i) {
    EXPECT_TRUE(std::regex_match(reports[i], report)) << reports[i];
    EXPECT_TRUE(std::regex_match(formatted[i], line)) << formatted[i];
    EXPECT_GE(own[i].user, 0) << "thread " << i;
    EXPECT_GE(own[i].system, 0) << "thread " << i;
  }
}

// Threads meet more locales at once than the library remembers, each its own first,
// and race to remember them: every text is still its locale's.
TEST(Threads, RaceToRememberMoreLocalesThanAreRemembered) {
  const auto& locales = tarkel_test::test_locales();
  constexpr int locale_count = sizeof locales / sizeof locales[0];
  constexpr int thread_count = 2 * locale_count;
  const cpu_times record{1'234'567'891'000'000, 987'654'321'000, 12'345'678};
  const std::string format = "%w %u %s %t %p";
  std::vector<std::string> expected;
  for (const std::locale& locale : locales) {
    expected.push_back(tarkel_test::reference_format(record, 3, format, locale));
  }
  std::atomic<int> waiting{thread_count};
  std::vector<std::string> formatted(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) {
      }
      for (int round = 0; round < 100; ++round) {
        formatted[i] =
            tarkel::timer::format(record, 3, format, locales[i % locale_count]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < thread_count; ++i) {
    EXPECT_EQ(formatted[i], expected[i % locale_count]) << "thread " << i;
  }
}

// Takes whole writes under a lock, as the buffer behind std::cout takes them through
// stdio.
class locked_buffer : public std::streambuf {
 public:
  std::string text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Reporters with different places share std::cout with a thread that writes doubles in
// its own notation. Each report arrives whole and in its own places, and the doubles
// keep theirs: nobody's formatting state leaks into anybody else's output.
TEST(Threads, ShareCoutWithoutTouchingItsFormattingState) {
  constexpr int reporter_count = 8;
  constexpr int reports_each = 200;
  locked_buffer buffer;
  std::streambuf* const previous = std::cout.rdbuf(&buffer);
  std::atomic<int> reporters_left{reporter_count};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (reporters_left.load() > 0) std::cout << 3.14159;
  });
  for (int i = 0; i < reporter_count; ++i) {
    threads.emplace_back([&, i] {
      const std::string format = "<" + std::to_string(i) + " %w %p>\n";
      for (int n = 0; n < reports_each; ++n) {
        auto_cpu_timer timer(i % 2 ? 9 : 1, format);
      }
      --reporters_left;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::cout.rdbuf(previous);

  const std::string text = buffer.text();
  const std::regex report(R"(<(\d) \d+\.(\d+) (\d+\.\d|n/a)>)");
  int reports = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 7, "3.14159") == 0) {
      at += 7;
      continue;
    }
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text.substr(at, 80);
    std::smatch parts;
    const std::string line = text.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(line, parts, report)) << line;
    EXPECT_EQ(parts[2].length(), std::stoi(parts[1]) % 2 ? 9 : 1) << line;
    ++reports;
    at = end + 1;
  }
  EXPECT_EQ(reports, reporter_count * reports_each);
}

// Writes with write(2), a cancellation point, and says when it starts to.
class pipe_buffer : public std::streambuf {
 public:
  explicit pipe_buffer(int fd) : fd_(fd) {}
  std::atomic<bool> writing{false};

 protected:
  int_type overflow(int_type c) override {
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    writing = true;
    return ::write(fd_, s, static_cast<std::size_t>(count));
  }

 private:
  int fd_;
};

struct cancelled_reporter {
  pipe_buffer buffer;
  std::ostream stream{&buffer};
};

// The report's frame returns normally; the cancelled frame holds no instrumented locals,
// as AddressSanitizer does not unpoison the frames a cancellation unwinds.
__attribute__((noinline)) void report_once(std::ostream& stream) {
  auto_cpu_timer timer(stream, 3);
}

__attribute__((no_sanitize("address"))) void* report_then_wait(void* argument) {
  report_once(static_cast<cancelled_reporter*>(argument)->stream);
  for (;;) ::pthread_testcancel();
}

__attribute__((no_sanitize("address"))) void* report_stopped(void* argument) {
  auto_cpu_timer timer(static_cast<cancelled_reporter*>(argument)->stream, 3);
  timer.stop();
  timer.report();
  return nullptr;
}

// How a thread that reports into a full pipe ended, and what it wrote after the bytes
// that filled the pipe.
struct cancelled_outcome {
  void* result;
  std::string written;
  std::ios_base::iostate state;
};

// Runs `body` on a thread whose stream writes to a full pipe, cancels it once its write
// is blocked, then drains the pipe until the thread has ended.
cancelled_outcome cancel_while_writing(void* (*body)(void*)) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fds[1], block.data(), block.size())) > 0;) filled += n;
  ::fcntl(fds[1], F_SETFL, 0);

  cancelled_reporter reporter{pipe_buffer(fds[1])};
  pthread_t thread;
  EXPECT_EQ(::pthread_create(&thread, nullptr, body, &reporter), 0);
  while (!reporter.buffer.writing) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the blocked write
  EXPECT_EQ(::pthread_cancel(thread), 0);

  std::string drained;
  char chunk[4096];
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  void* result = nullptr;
  for (bool joined = false; !joined;) {
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
      drained.append(chunk, n);
    joined = ::pthread_tryjoin_np(thread, &result) == 0;
  }
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    drained.append(chunk, n);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_GE(drained.size(), filled);
  return {result, drained.substr(filled), reporter.stream.rdstate()};
}

// A thread cancelled while its timer's report is blocked on a full pipe finishes the
// report, and is cancelled after it; an unwind through the destructor would abort.
TEST(Threads, CancelledWhileReportingFinishesTheReport) {
  const cancelled_outcome ended = cancel_while_writing(report_then_wait);
  EXPECT_EQ(ended.result, PTHREAD_CANCELED);
  EXPECT_TRUE(std::regex_match(
      ended.written, std::regex(R"( \d+\.\d{3}s wall, .* CPU \((\d+\.\d|n/a)%\)\n)")))
      << ended.written;
}

// Cancelled in report(), the thread ends there, and the stream is bad.
TEST(Threads, CancelledInReportEndsTheThreadThere) {
#if defined(_LIBCPP_VERSION)
  GTEST_SKIP() << "libc++ on Debian 12: an unwinding cancellation that runs a C++ "
                  "destructor or handler crashes in LLVM's libunwind";
#endif
  const cancelled_outcome ended = cancel_while_writing(report_stopped);
  EXPECT_EQ(ended.result, PTHREAD_CANCELED);
  EXPECT_EQ(ended.state, std::ios_base::badbit);
}

__attribute__((noinline)) void time_this_thread() {
  const thread_cpu_timer timer;  // the thread's first sample
  static_cast<void>(timer.elapsed());
}

__attribute__((no_sanitize("address"))) void* time_with_cancellation_pending(void*) {
  ::pthread_cancel(::pthread_self());
  time_this_thread();
  timed_before_cancellation = true;
  for (;;) ::pthread_testcancel();
}

// A sample is no point of cancellation, not even the first on a thread: a destructor that
// samples is never unwound by a cancellation.
TEST(Threads, PendingCancellationWaitsForTheSample) {
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, time_with_cancellation_pending, nullptr),
            0);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(timed_before_cancellation);
}

}  // namespace
