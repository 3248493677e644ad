// The timer's operations beside the raw system calls they are made of, and the report
// beside the same line written by hand. After the run, prints ratios of the minimum
// times over interleaved repetitions: a shared machine's noise only ever adds time, and
// ratios from one run hold where absolute times drift.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarkel/timer.hpp"

#ifdef TARKEL_BENCHMARK_FMT
#include <fmt/format.h>

#include "tarkel/timer_fmt.hpp"
#endif

// Each function here is registered under its own name, and main() runs these together with the
// rows that other sources linked into the program register. minimum_collector takes in every
// repetition's time and keeps the least per name, and print_ratios() then divides those minimums
// by one another. The rows come in groups: raw system calls, the timers built on them, formatting
// and reporting, hand-written counterparts of both, and whole commands. A row's printed name is
// the key that joins it to the ratio table, so renaming a benchmark means renaming it there too.
extern char** environ;

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;

// The smallest unit of the table: elapsed_stopped and resume_running are held to a quarter of this
// one read, a target that leaves no room for a clock read of their own.
void raw_clock_read(benchmark::State& state) {
  timespec now{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Marks the reading as used, so that the compiler cannot treat the stored value as dead.
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(raw_clock_read);

void raw_times(benchmark::State& state) {
  tms ticks{};
  for (auto _ : state) benchmark::DoNotOptimize(::times(&ticks));
}
BENCHMARK(raw_times);

// The two calls of one reading, timed together in one iteration. The construct, start and
// elapsed_running rows are divided by this one, and stop_then_resume by twice this, as it takes
// two readings.
void raw_sample(benchmark::State& state) {
  timespec now{};
  tms ticks{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
    benchmark::DoNotOptimize(::times(&ticks));
  }
}
BENCHMARK(raw_sample);

void construct(benchmark::State& state) {
  for (auto _ : state) {
    cpu_timer timer;
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(construct);

void start(benchmark::State& state) {
  cpu_timer timer;
  for (auto _ : state) {
    timer.start();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(start);

// The pair is timed as one because each call needs the state that the other leaves: stop() a
// running timer, resume() a stopped one. After every iteration the timer runs again, ready for the
// next.
void stop_then_resume(benchmark::State& state) {
  cpu_timer timer;
  for (auto _ : state) {
    timer.stop();
    timer.resume();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(stop_then_resume);

void elapsed_running(benchmark::State& state) {
  const cpu_timer timer;
  for (auto _ : state) benchmark::DoNotOptimize(timer.elapsed());
}
BENCHMARK(elapsed_running);

// The timer is stopped once, before the loop, so that each call meets a stopped timer.
// elapsed_running is the counterpart, on a timer that nobody stops.
void elapsed_stopped(benchmark::State& state) {
  cpu_timer timer;
  timer.stop();
  for (auto _ : state) benchmark::DoNotOptimize(timer.elapsed());
}
BENCHMARK(elapsed_stopped);

// Nothing stops the timer, so every resume() meets one that is already running. This prices the
// call that has nothing to resume, where stop_then_resume prices the one that has.
void resume_running(benchmark::State& state) {
  cpu_timer timer;
  for (auto _ : state) {
    timer.resume();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(resume_running);

// One fixed reading for the formatting rows, so that they all print the same digits. User and
// system add up to 999'999'999 ns, which rounds up to 1.000000 s at 6 places, and the processor
// share is 81.0 %. A rounding that carries into the whole seconds is thus part of the work
// measured.
const cpu_times record{1'234'567'891, 987'654'321, 12'345'678};
using tarkel::timer::default_format;

// The default format as a scoped timer holds it, a copy recognised by its content.
void format_default(benchmark::State& state) {
  // Built before the loop, so that the copy of the format is not counted as formatting.
  const std::string format(default_format);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarkel::timer::format(record, 6, format));
  }
}
BENCHMARK(format_default);

// Takes every byte and keeps none.
class discarding_buffer : public std::streambuf {
 protected:
  // Claims that all characters were written. A smaller count would make the stream set its error
  // state, and later output would then be skipped instead of measured.
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  // No put area is ever set, so single characters arrive here. not_eof() yields something other
  // than eof even for eof itself, because returning eof would tell the stream that the write had
  // failed.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// report() with the default format, into a buffer that costs nothing: the report's own
// work beside format()'s.
void report_default(benchmark::State& state) {
  // The order of these three matters: destruction runs backwards, so the timer goes first and the
  // stream and its buffer are still there for anything it writes at its end. The stop before the
  // loop keeps the reported times fixed and the sampling out of the row.
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  auto_cpu_timer timer(discard);
  timer.stop();
  for (auto _ : state) timer.report();
}
BENCHMARK(report_default);

// Sets a global locale for the length of a benchmark.
class global_locale {
 public:
  // std::locale::global() installs the new locale and returns the one it replaces, so one call
  // does both the change and the saving. The locale is process-wide: objects of this class must
  // end in the reverse order of their making, or an older locale is put back too early.
  explicit global_locale(const std::locale& locale)
      : previous_(std::locale::global(locale)) {}
  ~global_locale() { std::locale::global(previous_); }
  // A copy would put the saved locale back a second time, perhaps after another one had been
  // installed.
  global_locale(const global_locale&) = delete;
  global_locale& operator=(const global_locale&) = delete;

 private:
  std::locale previous_;
};

// The locales are made once, as a program that sets its locale at start-up has one.
const std::locale& c_utf8() {
  // Made on the first call and kept until the program ends. The locale must exist on the machine,
  // as std::locale throws std::runtime_error for a name it cannot find and only en_us() catches
  // that.
  static const std::locale locale("C.UTF-8");
  return locale;
}

// en_US.UTF-8, or null where it is not installed.
const std::locale* en_us() {
  // The attempt is made once and its result kept, a failure included, so both benchmarks that ask
  // get the same answer without a second search. The catch turns a missing locale into a null
  // pointer, which callers must test before they dereference it.
  static const std::unique_ptr<std::locale> locale =
      []() -> std::unique_ptr<std::locale> {
    try {
      return std::make_unique<std::locale>("en_US.UTF-8");
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  return locale.get();
}

// A global locale whose numbers are the classic ones, as a program that calls
// std::locale::global(std::locale("")) under LANG=C.UTF-8 has.
void format_default_in_c_utf8(benchmark::State& state) {
  const global_locale in_c_utf8(c_utf8());
  const std::string format(default_format);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarkel::timer::format(record, 6, format));
  }
}
BENCHMARK(format_default_in_c_utf8);

// A global locale that groups digits, as most real-world ones do.
void format_default_in_en_us(benchmark::State& state) {
  // Tested before the locale is used, as the pointer is null where the locale is missing.
  // SkipWithError() names the reason in the row, and returning here leaves the global locale as it
  // was.
  if (en_us() == nullptr) return state.SkipWithError("en_US.UTF-8 is not installed");
  const global_locale grouping(*en_us());
  const std::string format(default_format);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarkel::timer::format(record, 6, format));
  }
}
BENCHMARK(format_default_in_en_us);

void report_default_in_en_us(benchmark::State& state) {
  if (en_us() == nullptr) return state.SkipWithError("en_US.UTF-8 is not installed");
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  // Here the stream gets the locale and the global one stays as it is, the opposite of
  // format_default_in_en_us. The row therefore shows what report() pays for the locale of its
  // stream.
  discard.imbue(*en_us());
  auto_cpu_timer timer(discard);
  timer.stop();
  for (auto _ : state) timer.report();
}
BENCHMARK(report_default_in_en_us);

// The calling thread's processor time, in seconds.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// format() on state.range(0) threads at once under a global C.UTF-8, each thread with
// a copy of the global locale of its own or with none. An iteration's time is the mean
// processor time per call of the threads, each counting its own
// (CLOCK_THREAD_CPUTIME_ID): the machine's other load, and threads waiting their turn for
// a core, add nothing.
void format_on_threads(benchmark::State& state, bool own_locale) {
  constexpr int calls = 2000;
  const global_locale in_c_utf8(c_utf8());
  const auto thread_count = static_cast<int>(state.range(0));
  const std::string format(default_format);
  for (auto _ : state) {
    // Starts at the number of threads and is made anew for each iteration. A thread counts itself
    // off and then yields until the count is zero, which happens only when the last one has
    // arrived.
    std::atomic<int> waiting{thread_count};
    // One slot per thread, sized before any thread starts. No two threads write to the same
    // element and the vector never grows meanwhile, so no lock is needed; the sums are read after
    // the joins.
    std::vector<double> spent(static_cast<std::size_t>(thread_count));
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
      // The index is captured by value because the loop changes it while the thread runs. The rest
      // is captured by reference, which holds because the threads are joined before those
      // variables go out of scope.
      threads.emplace_back([&, i] {
        // A default-constructed std::locale is a copy of the global one, here C.UTF-8. It is made
        // in both variants and before the clock is read, so that making it is in neither result.
        const std::locale locale;
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        // Read after the wait: the yielding above uses processor time too, and the threads that
        // were made first would have the most of it.
        const double start = thread_seconds();
        for (int n = 0; n < calls; ++n) {
          benchmark::DoNotOptimize(own_locale
                                       ? tarkel::timer::format(record, 6, format, locale)
                                       : tarkel::timer::format(record, 6, format));
        }
        spent[static_cast<std::size_t>(i)] = thread_seconds() - start;
      });
    }
    // Must come before the sum, as joining is what makes each thread's slot complete and visible
    // here, and before the end of the iteration, which destroys what the threads refer to.
    for (std::thread& thread : threads) thread.join();
    double total = 0;
    for (const double seconds : spent) total += seconds;
    state.SetIterationTime(total / (thread_count * calls));
  }
}
// The second argument becomes part of the row's name and the third is passed on as own_locale. The
// row for 16 threads is thus format_on_threads/own_locale/16, the key that print_ratios() looks
// up. In the registration below, global_locale is likewise only such a name, not the class.
BENCHMARK_CAPTURE(format_on_threads, own_locale, true)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(10)
    ->UseManualTime();
BENCHMARK_CAPTURE(format_on_threads, global_locale, false)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(10)
    ->UseManualTime();

// The default format repeated, for how the cost grows with the length.
void format_repeated(benchmark::State& state) {
  std::string format;
  for (int i = 0; i < state.range(0); ++i) format += default_format;
  for (auto _ : state) benchmark::DoNotOptimize(tarkel::timer::format(record, 6, format));
}
BENCHMARK(format_repeated)->Arg(10)->Arg(100)->Arg(1000);

// Seconds at 6 places, rounded half up from the count: a formatter that knows its
// numbers are small and positive.
char* put_seconds(char* out, std::int64_t nanoseconds) {
  const auto microseconds = static_cast<std::uint64_t>(nanoseconds + 500) / 1000;
  // Twenty characters hold the largest 64-bit unsigned number, so the conversion cannot run out of
  // the range it is given.
  out = std::to_chars(out, out + 20, microseconds / 1'000'000).ptr;
  *out++ = '.';
  std::uint64_t fraction = microseconds % 1'000'000;
  // Fills the six places from the right, which keeps leading zeros: a fraction of 12'346 becomes
  // 012346, where to_chars would write only five digits.
  for (int digit = 5; digit >= 0; --digit) {
    out[digit] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + 6;
}

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The floor: the default line written by hand in integers, into a string.
std::string hand_written_line(const cpu_times& times) {
  char line[128];
  const std::int64_t total = times.user + times.system;
  char* at = put_seconds(put_text(line, " "), times.wall);
  at = put_seconds(put_text(at, "s wall, "), times.user);
  at = put_seconds(put_text(at, "s user + "), times.system);
  at = put_seconds(put_text(at, "s system = "), total);
  // The percentage in tenths, in integers: a factor of 1,000 is 100 for percent times 10 for the
  // decimal, and half the divisor added first rounds half up. For record, 999'999'999'000 plus
  // 617'283'945, divided by 1'234'567'891, gives 810, which is split into 81 and 0. The product
  // stays within 64 bits up to about 9.2e15 ns of processor time, some 106 days.
  const std::int64_t tenths = (total * 1000 + times.wall / 2) / times.wall;
  at = std::to_chars(put_text(at, "s CPU ("), at + 20, tenths / 10).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + tenths % 10);
  at = put_text(at, "%)\n");
  return std::string(line, at);
}

void hand_written_integer_line(benchmark::State& state) {
  cpu_times times = record;
  for (auto _ : state) {
    // Makes the compiler assume that the copy may have changed, so it cannot work out the line
    // once from the known values of record and reuse it.
    benchmark::DoNotOptimize(times);
    benchmark::DoNotOptimize(hand_written_line(times));
  }
}
BENCHMARK(hand_written_integer_line);

// A format of the user's own, at 3 places: every directive, literals between them.
constexpr char custom_format[] = "real %ws, user %us, system %ss, cpu %ts (%p%)\n";
// Must agree with put_milliseconds(), which writes exactly three places. If the two part, the
// comparison in hand_written_interpreter() finds different texts and the row is skipped.
constexpr short custom_places = 3;

void format_custom(benchmark::State& state) {
  const std::string format(custom_format);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarkel::timer::format(record, custom_places, format));
  }
}
BENCHMARK(format_custom);

// "00" to "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t n = 0; n < 100; ++n) {
    pairs[2 * n] = static_cast<char>('0' + n / 10);
    pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

// Seconds at 3 places, rounded half up from the count, the decimals from the table.
char* put_milliseconds(char* out, std::int64_t nanoseconds) {
  const auto milliseconds = static_cast<std::uint64_t>(nanoseconds + 500'000) / 1'000'000;
  out = std::to_chars(out, out + 20, milliseconds / 1000).ptr;
  const std::uint64_t fraction = milliseconds % 1000;
  *out = '.';
  std::memcpy(out + 1, &digit_pairs[2 * (fraction / 10)], 2);
  out[3] = static_cast<char>('0' + fraction % 10);
  // Counted from the decimal point, which out still points at: the point and three digits.
  return out + 4;
}

// The same integer rounding as in hand_written_line(), without the percent sign, which the format
// itself supplies. Needs a wall time other than zero.
char* put_percentage(char* out, const cpu_times& times) {
  const std::int64_t total = times.user + times.system;
  const std::int64_t tenths = (total * 1000 + times.wall / 2) / times.wall;
  out = std::to_chars(out, out + 20, tenths / 10).ptr;
  *out++ = '.';
  *out++ = static_cast<char>('0' + tenths % 10);
  return out;
}

// The custom format's floor: the report language read at run time by hand, for
// numbers it knows to be small and positive, each literal run found with memchr and
// copied whole, into one std::string at the end.
std::string hand_interpreted(const cpu_times& times, std::string_view format) {
  char line[256];
  char* at = line;
  for (std::size_t from = 0;;) {
    const std::size_t percent = format.find('%', from);
    // Without a further percent sign, or with one as the very last character, the rest is copied
    // as it stands. The second test also guarantees that the character read by the switch exists.
    if (percent == std::string_view::npos || percent + 1 == format.size()) {
      at = put_text(at, format.substr(from));
      break;
    }
    at = put_text(at, format.substr(from, percent - from));
    // Steps over the percent sign and its letter, which is right for the five known directives;
    // the default case sets it back.
    from = percent + 2;
    switch (format[percent + 1]) {
      case 'w':
        at = put_milliseconds(at, times.wall);
        break;
      case 'u':
        at = put_milliseconds(at, times.user);
        break;
      case 's':
        at = put_milliseconds(at, times.system);
        break;
      case 't':
        at = put_milliseconds(at, times.user + times.system);
        break;
      case 'p':
        at = put_percentage(at, times);
        break;
      default:
        *at++ = '%';
        // An unknown directive is no directive: the percent sign is kept and the character after
        // it begins the next literal run. This is how the percent sign and bracket at the end of
        // custom_format come out unchanged.
        from = percent + 1;
    }
  }
  return std::string(line, at);
}

void hand_written_interpreter(benchmark::State& state) {
  const std::string format(custom_format);
  // Both sides of the ratio must do the same work, so the texts are compared once before the
  // timing. A difference skips the row instead of letting it serve as a floor.
  if (hand_interpreted(record, format) !=
      tarkel::timer::format(record, custom_places, format)) {
    return state.SkipWithError("the hand-written interpreter's text differs");
  }
  cpu_times times = record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(times);
    benchmark::DoNotOptimize(hand_interpreted(times, format));
  }
}
BENCHMARK(hand_written_interpreter);

// Points standard error at /dev/null while a benchmark runs.
class stderr_discarded {
 public:
  // dup() keeps a second descriptor for the real standard error. dup2() then makes descriptor 2
  // refer to /dev/null, which reaches std::cerr, stderr and plain write() alike, as they all end
  // in that descriptor. The descriptor from open() can be closed at once, since descriptor 2 keeps
  // the file open. The change holds for the whole process, so messages written to standard error
  // meanwhile are lost.
  stderr_discarded() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~stderr_discarded() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // With a copy, two destructors would restore and close the same saved descriptor, and by the
  // second time its number might belong to another file.
  stderr_discarded(const stderr_discarded&) = delete;
  stderr_discarded& operator=(const stderr_discarded&) = delete;

 private:
  int saved_;
};

// A whole scoped timer reporting to std::cerr, as a user writes one.
void auto_cpu_timer_lifetime(benchmark::State& state) {
  const stderr_discarded discarded;
  // The redirection lies outside the loop and the timer inside it, so each iteration counts one
  // construction and one destruction and no opening of files.
  for (auto _ : state) {
    auto_cpu_timer timer(std::cerr);
  }
}
BENCHMARK(auto_cpu_timer_lifetime);

// The twins' whole lifetimes, reporting where it costs nothing: a sample to start, one
// to stop, and the report.
void auto_precise_cpu_timer_lifetime(benchmark::State& state) {
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  // The stream is made once, outside the loop. The table compares this row with two
  // raw_precise_sample rows plus one report_default, which writes to the same kind of buffer, so
  // the sink adds nothing to either side.
  for (auto _ : state) {
    tarkel::timer::auto_precise_cpu_timer timer(discard);
  }
}
BENCHMARK(auto_precise_cpu_timer_lifetime);

void auto_thread_cpu_timer_lifetime(benchmark::State& state) {
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  for (auto _ : state) {
    tarkel::timer::auto_thread_cpu_timer timer(discard);
  }
}
BENCHMARK(auto_thread_cpu_timer_lifetime);

// The same by hand: two samples, the floor's line, one write(2).
void hand_written_lifetime(benchmark::State& state) {
  const stderr_discarded discarded;
  for (auto _ : state) {
    timespec clock[2];
    tms ticks[2];
    ::clock_gettime(CLOCK_MONOTONIC, &clock[0]);
    ::times(&ticks[0]);
    ::clock_gettime(CLOCK_MONOTONIC, &clock[1]);
    ::times(&ticks[1]);
    const std::int64_t wall = (clock[1].tv_sec - clock[0].tv_sec) * 1'000'000'000 +
                              (clock[1].tv_nsec - clock[0].tv_nsec);
    // The extra nanosecond keeps the divisor in hand_written_line() above zero even when both
    // clock readings are equal. times() counts in clock ticks, and the factor of 10'000'000 ns per
    // tick holds for 100 ticks a second.
    const std::string line = hand_written_line(
        {wall + 1, (ticks[1].tms_utime - ticks[0].tms_utime) * 10'000'000,
         (ticks[1].tms_stime - ticks[0].tms_stime) * 10'000'000});
    benchmark::DoNotOptimize(::write(STDERR_FILENO, line.data(), line.size()));
  }
}
BENCHMARK(hand_written_lifetime);

// The default line, written the obvious way by hand.
void stringstream_line(benchmark::State& state) {
  for (auto _ : state) {
    // Made anew in every iteration, because a program that formats a line this way pays for the
    // stream's construction as well.
    std::stringstream text;
    text.setf(std::ios_base::fixed, std::ios_base::floatfield);
    text.precision(6);
    const double wall = record.wall / 1e9;
    const double user = record.user / 1e9;
    const double system = record.system / 1e9;
    const double total = (record.user + record.system) / 1e9;
    text << ' ' << wall << "s wall, " << user << "s user + " << system
         << "s system = " << total << "s CPU (";
    // Precision stays set until it is changed, so the switch from 6 places to 1 must come after
    // the seconds and before the percentage.
    text.precision(1);
    text << total / wall * 100.0 << "%)\n";
    benchmark::DoNotOptimize(text.str());
  }
}
BENCHMARK(stringstream_line);

// Runs a timer until it has counted a clock tick of processor time, then stops it, so
// that its report has a percentage.
template <typename Timer>
void run_until_ticked(Timer& timer) {
  while (timer.elapsed().user == 0) {
  }
  timer.stop();
}

void report_to_cerr(benchmark::State& state) {
  // Declared before the timer and so destroyed after it: anything the timer writes as it ends
  // still goes to /dev/null.
  const stderr_discarded discarded;
  auto_cpu_timer timer(std::cerr);
  run_until_ticked(timer);
  for (auto _ : state) timer.report();
}
BENCHMARK(report_to_cerr);

void fprintf_to_stderr(benchmark::State& state) {
  const stderr_discarded discarded;
  cpu_timer timer;
  run_until_ticked(timer);
  const cpu_times spent = timer.elapsed();
  // The reading is taken once, before the loop, but its conversion to seconds is repeated in it,
  // as turning counts into numbers to print is part of what report() does too.
  for (auto _ : state) {
    const double wall = spent.wall / 1e9;
    const double total = (spent.user + spent.system) / 1e9;
    std::fprintf(stderr, " %.6fs wall, %.6fs user + %.6fs system = %.6fs CPU (%.1f%%)\n",
                 wall, spent.user / 1e9, spent.system / 1e9, total, total / wall * 100.0);
  }
}
BENCHMARK(fprintf_to_stderr);

#ifdef TARKEL_BENCHMARK_FMT
// Present only when TARKEL_BENCHMARK_FMT is defined. Without it the ratios that name the fmt rows
// are printed as missing.
void fmt_format_line(benchmark::State& state) {
  for (auto _ : state) {
    const double wall = record.wall / 1e9;
    const double total = (record.user + record.system) / 1e9;
    benchmark::DoNotOptimize(fmt::format(
        " {:.6f}s wall, {:.6f}s user + {:.6f}s system = {:.6f}s CPU ({:.1f}%)\n", wall,
        record.user / 1e9, record.system / 1e9, total, total / wall * 100.0));
  }
}
BENCHMARK(fmt_format_line);

// What a log line pays for a cpu_times through <tarkel/timer_fmt.hpp>: the default
// report, 6 places, without its line end.
void fmt_format_cpu_times(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fmt::format("{}", record));
}
BENCHMARK(fmt_format_cpu_times);
#endif

void snprintf_line(benchmark::State& state) {
  char line[160];
  for (auto _ : state) {
    const double wall = record.wall / 1e9;
    const double total = (record.user + record.system) / 1e9;
    std::snprintf(line, sizeof line,
                  " %.6fs wall, %.6fs user + %.6fs system = %.6fs CPU (%.1f%%)\n", wall,
                  record.user / 1e9, record.system / 1e9, total, total / wall * 100.0);
    // Copied into a std::string so that this row also pays for an owned result, as the
    // hand-written line does.
    benchmark::DoNotOptimize(std::string(line));
  }
}
BENCHMARK(snprintf_line);

// Whole commands: `true` alone, under tarkel-time, and under GNU time; by default, and
// with the maximum resident set size, for which tarkel-time forks instead of vforking;
// and a series of 200 runs, under tarkel-time and hyperfine, whose summary goes to
// standard output.
void run_command(benchmark::State& state, std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  // The spawned program finds the end of its arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Carried out in the child, so the benchmark's own output stays visible. The list is prepared
  // once and serves every spawn.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t child = 0;
    // Returns an error number and not -1, hence the comparison with zero. The search along PATH
    // lets a bare name such as "true" work. On failure the loop is left with break, not return, so
    // that the list of file actions is still destroyed.
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run the command");
      break;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
// The child's work is not processor time of this process, which mostly sleeps in waitpid(), so
// these rows are measured by real time. TARKEL_TIME must be defined as a string when this is
// compiled.
BENCHMARK_CAPTURE(run_command, true_alone, {"true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, tarkel_time, {TARKEL_TIME, "true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, gnu_time, {"/usr/bin/time", "true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, tarkel_time_memory, {TARKEL_TIME, "-f", "%M", "true"})
    ->UseRealTime();
BENCHMARK_CAPTURE(run_command, gnu_time_memory, {"/usr/bin/time", "-f", "%M", "true"})
    ->UseRealTime();
BENCHMARK_CAPTURE(run_command, tarkel_time_series, {TARKEL_TIME, "-r", "200", "true"})
    ->UseRealTime();
BENCHMARK_CAPTURE(run_command, hyperfine_series, {"hyperfine", "-N", "-r", "200", "true"})
    ->UseRealTime();

// Collects the minimum real time of each benchmark over its repetitions, and shows the
// console only the aggregates.
class minimum_collector : public benchmark::ConsoleReporter {
 public:
  // May be called several times for one benchmark, with single repetitions, aggregates or both.
  // Repetitions feed the minimums and only aggregates go on to the console, so a benchmark run
  // just once shows no row there but still has its minimum. With
  // --benchmark_report_aggregates_only the repetitions would not arrive, and there would be
  // nothing to collect.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        aggregates.push_back(run);
        continue;
      }
      const benchmark::BenchmarkName& named = run.run_name;
      // Put together from three parts of the name, because the full name also carries settings
      // such as real_time or the iteration count, which the keys in print_ratios() leave out. A
      // function with the argument 8 on 16 threads gives name/8/threads:16.
      const std::string name = named.function_name +
                               (named.args.empty() ? "" : "/" + named.args) +
                               (named.threads.empty() ? "" : "/" + named.threads);
      const double time = run.GetAdjustedRealTime();
      // emplace() leaves an existing entry alone and returns its position, which the next line
      // lowers if needed. Times of 52, 50 and 55 leave 50.
      const auto [at, inserted] = minimums.emplace(name, time);
      if (!inserted) at->second = std::min(at->second, time);
    }
    if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
  }
  std::map<std::string, double> minimums;
};

struct ratio {
  const char* name;
  std::vector<const char*> numerator;                       // benchmarks added up
  // The weights bring both sides to the same amount of work, such as 2 for a pair of samples. For
  // rows shown per thread they undo the division: at 40 ns per add on one thread and 80 ns on 16,
  // the rows read 40 and 5, and 5 / (40 / 16) gives the true ratio of 2.
  std::vector<std::pair<double, const char*>> denominator;  // weighted sum
  // The highest ratio that still counts as met. Zero stands for no target: the ratio is printed
  // for comparison only.
  double target;
};

// Works on names alone, so a benchmark that was filtered out or not compiled in costs its own
// ratios and no others. The minimums are in the time unit of their rows, so the rows of one ratio
// must share a unit.
void print_ratios(const std::map<std::string, double>& minimums) {
  const ratio ratios[] = {
      {"construction / raw sample", {"construct"}, {{1, "raw_sample"}}, 1.05},
      {"start() / raw sample", {"start"}, {{1, "raw_sample"}}, 1.05},
      {"elapsed() running / raw sample", {"elapsed_running"}, {{1, "raw_sample"}}, 1.05},
      {"stop() + resume() / 2 raw samples",
       {"stop_then_resume"},
       {{2, "raw_sample"}},
       1.05},
      {"elapsed() stopped / raw clock read",
       {"elapsed_stopped"},
       {{1, "raw_clock_read"}},
       0.25},
      {"resume() running / raw clock read",
       {"resume_running"},
       {{1, "raw_clock_read"}},
       0.25},
      {"format() / hand-written integer line (the floor)",
       {"format_default"},
       {{1, "hand_written_integer_line"}},
       1.5},
      {"format() custom format, 3 places / hand-written interpreter",
       {"format_custom"},
       {{1, "hand_written_interpreter"}},
       1.5},
      {"report() with the default format / format()",
       {"report_default"},
       {{1, "format_default"}},
       1.10},
      {"format() in C.UTF-8 / format() in the classic locale",
       {"format_default_in_c_utf8"},
       {{1, "format_default"}},
       1.1},
      {"format() in en_US.UTF-8 / format() in the classic locale",
       {"format_default_in_en_us"},
       {{1, "format_default"}},
       1.3},
      {"report() to a stream in en_US.UTF-8 / in the classic locale",
       {"report_default_in_en_us"},
       {{1, "report_default"}},
       1.3},
      {"thread CPU per format(), own locale: 16 threads / 1 thread",
       {"format_on_threads/own_locale/16"},
       {{1, "format_on_threads/own_locale/1"}},
       1.5},
      {"thread CPU per format(), own locale: 64 threads / 1 thread",
       {"format_on_threads/own_locale/64"},
       {{1, "format_on_threads/own_locale/1"}},
       1.5},
      {"thread CPU per format(), global locale: 16 threads / 1 thread",
       {"format_on_threads/global_locale/16"},
       {{1, "format_on_threads/global_locale/1"}},
       0},
      {"thread CPU per format(), global locale: 64 threads / 1 thread",
       {"format_on_threads/global_locale/64"},
       {{1, "format_on_threads/global_locale/1"}},
       0},
      {"format() / stringstream line",
       {"format_default"},
       {{1, "stringstream_line"}},
       1.40},
      {"format() / snprintf line", {"format_default"}, {{1, "snprintf_line"}}, 0.50},
      {"format() / fmt::format line", {"format_default"}, {{1, "fmt_format_line"}}, 0.60},
      {"fmt::format(\"{}\", times) / format()",
       {"fmt_format_cpu_times"},
       {{1, "format_default"}},
       1.20},
      {"report() to std::cerr / fprintf(stderr, ...)",
       {"report_to_cerr"},
       {{1, "fprintf_to_stderr"}},
       1.20},
      {"auto_cpu_timer lifetime / (2 samples, floor line, write)",
       {"auto_cpu_timer_lifetime"},
       {{1, "hand_written_lifetime"}},
       0},
      {"auto_precise_cpu_timer lifetime / (2 raw samples + report())",
       {"auto_precise_cpu_timer_lifetime"},
       {{2, "raw_precise_sample"}, {1, "report_default"}},
       1.10},
      {"auto_thread_cpu_timer lifetime / (2 raw samples + report())",
       {"auto_thread_cpu_timer_lifetime"},
       {{2, "raw_thread_sample"}, {1, "report_default"}},
       1.10},
      {"format() ten times longer / format()",
       {"format_repeated/10"},
       {{1, "format_default"}},
       12},
      {"format() 100 times longer / format()",
       {"format_repeated/100"},
       {{1, "format_default"}},
       120},
      {"format() 1000 times longer / format()",
       {"format_repeated/1000"},
       {{1, "format_default"}},
       1200},
      {"tarkel-time true / GNU time true",
       {"run_command/tarkel_time"},
       {{1, "run_command/gnu_time"}},
       1.0},
      {"tarkel-time -r 200 true / hyperfine -N -r 200 true",
       {"run_command/tarkel_time_series"},
       {{1, "run_command/hyperfine_series"}},
       1.0},
      {"precise_cpu_timer::start() / (clock read + 2 raw getrusage)",
       {"precise_start"},
       {{1, "raw_precise_sample"}},
       1.05},
      {"thread_cpu_timer::start() / raw thread sample",
       {"thread_start"},
       {{1, "raw_thread_sample"}},
       1.05},
      {"thread_cpu_timer::elapsed() running / raw thread sample",
       {"thread_elapsed_running"},
       {{1, "raw_thread_sample"}},
       1.05},
      {"thread_cpu_timer first sample / raw, on 10,000 new threads",
       {"first_sample_on_new_threads/thread_cpu_timer"},
       {{1, "first_sample_on_new_threads/raw_thread_sample"}},
       1.30},
      {"thread_cpu_timer::start() / (clock read + raw getrusage)",
       {"thread_start"},
       {{1, "raw_thread_usage"}},
       0},
      {"timer_stats::add() / precise_cpu_timer::start()",
       {"stats_add"},
       {{1, "precise_start"}},
       0.10},
      {"timer_stats::add() / unsynchronized hand-written add",
       {"stats_add"},
       {{1, "hand_written_add"}},
       0},
      // A threaded row's time is the processor time per add over its thread count.
      {"timer_stats::add() CPU time, 16 threads / 1 thread",
       {"stats_add_thread_cpu/threads:16"},
       {{1.0 / 16, "stats_add_thread_cpu/threads:1"}},
       3},
      {"mutex-guarded hand-written add CPU time, 16 threads / 1 thread",
       {"mutex_guarded_add_thread_cpu/threads:16"},
       {{1.0 / 16, "mutex_guarded_add_thread_cpu/threads:1"}},
       0},
      {"add CPU time, 16 threads: 8 statistics in turn / 1",
       {"stats_add_many_thread_cpu/8/threads:16"},
       {{1, "stats_add_many_thread_cpu/1/threads:16"}},
       1.5},
      {"add CPU time, 16 threads: 128 statistics in turn / 1",
       {"stats_add_many_thread_cpu/128/threads:16"},
       {{1, "stats_add_many_thread_cpu/1/threads:16"}},
       2},
      {"add CPU time, 8 statistics at 128 threads / 1 at 16 threads",
       {"stats_add_many_thread_cpu/8/threads:128"},
       {{16.0 / 128, "stats_add_many_thread_cpu/1/threads:16"}},
       2},
      {"timer_stats::snapshot() CPU time under 16 adders / idle",
       {"stats_snapshot_thread_cpu/16"},
       {{1, "stats_snapshot_thread_cpu/0"}},
       10},
      {"measure<thread_cpu_total_timer>() / hand-written, 1 thread",
       {"stats_measure<tarkel::timer::thread_cpu_total_timer>/threads:1"},
       {{1, "hand_written_measure/threads:1"}},
       1.05},
      {"measure<thread_cpu_total_timer>() / hand-written, 8 threads",
       {"stats_measure<tarkel::timer::thread_cpu_total_timer>/threads:8"},
       {{1, "hand_written_measure/threads:8"}},
       0.5},
      {"measure() / hand-written, 1 thread",
       {"stats_measure<tarkel::timer::thread_cpu_timer>/threads:1"},
       {{1, "hand_written_measure/threads:1"}},
       0},
      {"scoped_timer lifetime / (2 raw precise samples + the call)",
       {"scoped_timer_lifetime"},
       {{1, "hand_written_scoped_lifetime"}},
       1.10},
      {"region enter + exit, literal name / 2 steady_clock::now()",
       {"region_literal"},
       {{1, "two_steady_clock_reads"}},
       1.30},
      {"region_begin() + region_end() / 2 steady_clock::now()",
       {"region_begin_and_end"},
       {{1, "two_steady_clock_reads"}},
       0},
      {"region with a std::string name / 2 steady_clock::now()",
       {"region_copied_name"},
       {{1, "two_steady_clock_reads"}},
       0},
      {"region switched off / switched on",
       {"region_switched_off"},
       {{1, "region_literal"}},
       0.10},
      {"region traced / not traced", {"region_traced"}, {{1, "region_literal"}}, 0},
      {"region on the thread's CPU clock / 2 raw thread clock reads",
       {"region_thread_cpu"},
       {{1, "two_thread_clock_reads"}},
       0},
      {"region on the thread's CPU clock / on the wall clock",
       {"region_thread_cpu"},
       {{1, "region_literal"}},
       0},
      // A threaded row's time is the processor time per region over its thread count.
      {"region CPU time, 16 threads / 1 thread",
       {"regions_in_threads/threads:16"},
       {{1.0 / 16, "regions_in_threads/threads:1"}},
       1.20},
      {"region CPU time under a collector of 64 threads / alone",
       {"region_under_collector"},
       {{1, "regions_in_threads/threads:1"}},
       1.20},
      {"collect_regions() 64 x 1,000 pairs / 16 x 1,000 pairs",
       {"collect_threads/64"},
       {{4, "collect_threads/16"}},
       1.10},
      {"tarkel-time -f %M true / GNU time -f %M true",
       {"run_command/tarkel_time_memory"},
       {{1, "run_command/gnu_time_memory"}},
       1.05},
  };
  std::printf("\n%-62s %8s %8s\n", "ratio of minimums", "measured", "target");
  for (const ratio& r : ratios) {
    double numerator = 0;
    double denominator = 0;
    bool complete = true;
    for (const char* name : r.numerator) {
      // Once a name is not found, complete stays false for the rest of this ratio. The test on the
      // next line is therefore what keeps at() from throwing for a missing key.
      complete &= minimums.count(name) == 1;
      if (complete) numerator += minimums.at(name);
    }
    for (const auto& [weight, name] : r.denominator) {
      complete &= minimums.count(name) == 1;
      if (complete) denominator += weight * minimums.at(name);
    }
    if (!complete) {
      std::printf("%-62s %8s\n", r.name, "missing");
      continue;
    }
    const double measured = numerator / denominator;
    if (r.target > 0) {
      std::printf("%-62s %8.3f %8.2f  %s\n", r.name, measured, r.target,
                  measured <= r.target ? "met" : "MISSED");
    } else {
      std::printf("%-62s %8.3f %8s\n", r.name, measured, "peer");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has taken out the flags it knows, so whatever is left is a mistake, and the
  // program ends before a long run with the wrong settings.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  minimum_collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-62s %8s\n", "benchmark", "min (ns)");
  for (const auto& [name, time] : reporter.minimums) {
    std::printf("%-62s %8.1f\n", name.c_str(), time);
  }
  // Comes after the run because a ratio may join rows from anywhere in it, and all the minimums
  // have to be final.
  print_ratios(reporter.minimums);
  benchmark::Shutdown();
}
