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
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tarkel/timer.hpp"

#ifdef TARKEL_BENCHMARK_FMT
#include <fmt/format.h>
#endif

extern char** environ;

namespace {

using tarkel::timer::auto_cpu_timer;
using tarkel::timer::cpu_timer;
using tarkel::timer::cpu_times;

void raw_clock_read(benchmark::State& state) {
  timespec now{};
  for (auto _ : state) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(raw_clock_read);

void raw_times(benchmark::State& state) {
  tms ticks{};
  for (auto _ : state) benchmark::DoNotOptimize(::times(&ticks));
}
BENCHMARK(raw_times);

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

void elapsed_stopped(benchmark::State& state) {
  cpu_timer timer;
  timer.stop();
  for (auto _ : state) benchmark::DoNotOptimize(timer.elapsed());
}
BENCHMARK(elapsed_stopped);

void resume_running(benchmark::State& state) {
  cpu_timer timer;
  for (auto _ : state) {
    timer.resume();
    benchmark::DoNotOptimize(timer);
  }
}
BENCHMARK(resume_running);

const cpu_times record{1'234'567'891, 987'654'321, 12'345'678};
using tarkel::timer::default_format;

void format_default(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarkel::timer::format(record, 6));
}
BENCHMARK(format_default);

void format_ten_times_longer(benchmark::State& state) {
  std::string format;
  for (int i = 0; i < 10; ++i) format += default_format;
  for (auto _ : state) benchmark::DoNotOptimize(tarkel::timer::format(record, 6, format));
}
BENCHMARK(format_ten_times_longer);

// Takes every character and keeps none.
class discarding_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void auto_cpu_timer_lifetime(benchmark::State& state) {
  discarding_buffer buffer;
  std::ostream discard(&buffer);
  for (auto _ : state) {
    auto_cpu_timer timer(discard);
  }
}
BENCHMARK(auto_cpu_timer_lifetime);

// The default line, written the obvious way by hand.
void stringstream_line(benchmark::State& state) {
  for (auto _ : state) {
    std::stringstream text;
    text.setf(std::ios_base::fixed, std::ios_base::floatfield);
    text.precision(6);
    const double wall = record.wall / 1e9;
    const double user = record.user / 1e9;
    const double system = record.system / 1e9;
    const double total = (record.user + record.system) / 1e9;
    text << ' ' << wall << "s wall, " << user << "s user + " << system
         << "s system = " << total << "s CPU (";
    text.precision(1);
    text << total / wall * 100.0 << "%)\n";
    benchmark::DoNotOptimize(text.str());
  }
}
BENCHMARK(stringstream_line);

// Points standard error at /dev/null while a benchmark runs.
class stderr_discarded {
 public:
  stderr_discarded() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~stderr_discarded() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  stderr_discarded(const stderr_discarded&) = delete;
  stderr_discarded& operator=(const stderr_discarded&) = delete;

 private:
  int saved_;
};

void report_to_cerr(benchmark::State& state) {
  const stderr_discarded discarded;
  auto_cpu_timer timer(std::cerr);
  timer.stop();
  for (auto _ : state) timer.report();
}
BENCHMARK(report_to_cerr);

void fprintf_to_stderr(benchmark::State& state) {
  const stderr_discarded discarded;
  for (auto _ : state) {
    const double wall = record.wall / 1e9;
    const double total = (record.user + record.system) / 1e9;
    std::fprintf(stderr, " %.6fs wall, %.6fs user + %.6fs system = %.6fs CPU (%.1f%%)\n",
                 wall, record.user / 1e9, record.system / 1e9, total,
                 total / wall * 100.0);
  }
}
BENCHMARK(fprintf_to_stderr);

#ifdef TARKEL_BENCHMARK_FMT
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
#endif

void snprintf_line(benchmark::State& state) {
  char line[160];
  for (auto _ : state) {
    const double wall = record.wall / 1e9;
    const double total = (record.user + record.system) / 1e9;
    std::snprintf(line, sizeof line,
                  " %.6fs wall, %.6fs user + %.6fs system = %.6fs CPU (%.1f%%)\n", wall,
                  record.user / 1e9, record.system / 1e9, total, total / wall * 100.0);
    benchmark::DoNotOptimize(std::string(line));
  }
}
BENCHMARK(snprintf_line);

// Whole commands: `true` alone, under tarkel-time, and under GNU time; by default, and
// with the maximum resident set size, for which tarkel-time forks instead of vforking.
void run_command(benchmark::State& state, std::vector<std::string> command) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run the command");
      break;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK_CAPTURE(run_command, true_alone, {"true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, tarkel_time, {TARKEL_TIME, "true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, gnu_time, {"/usr/bin/time", "true"})->UseRealTime();
BENCHMARK_CAPTURE(run_command, tarkel_time_memory, {TARKEL_TIME, "-f", "%M", "true"})
    ->UseRealTime();
BENCHMARK_CAPTURE(run_command, gnu_time_memory, {"/usr/bin/time", "-f", "%M", "true"})
    ->UseRealTime();

// Collects the minimum real time of each benchmark over its repetitions, and shows the
// console only the aggregates.
class minimum_collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        aggregates.push_back(run);
        continue;
      }
      const std::string name = run.run_name.function_name + run.run_name.args;
      const double time = run.GetAdjustedRealTime();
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
  std::vector<std::pair<double, const char*>> denominator;  // weighted sum
  double target;
};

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
      {"format() / stringstream line",
       {"format_default"},
       {{1, "stringstream_line"}},
       1.40},
      {"format() / snprintf line", {"format_default"}, {{1, "snprintf_line"}}, 0.50},
      {"format() / fmt::format line", {"format_default"}, {{1, "fmt_format_line"}}, 0.60},
      {"report() to std::cerr / fprintf(stderr, ...)",
       {"report_to_cerr"},
       {{1, "fprintf_to_stderr"}},
       1.20},
      {"auto_cpu_timer lifetime / (3 raw samples + stringstream line)",
       {"auto_cpu_timer_lifetime"},
       {{3, "raw_sample"}, {1, "stringstream_line"}},
       0.90},
      {"format() ten times longer / format()",
       {"format_ten_times_longer"},
       {{1, "format_default"}},
       12},
      {"tarkel-time true / GNU time true",
       {"run_command/tarkel_time"},
       {{1, "run_command/gnu_time"}},
       1.05},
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
      complete &= minimums.count(name) == 1;
      if (complete) numerator += minimums.at(name);
    }
    for (const auto& [weight, name] : r.denominator) {
      complete &= minimums.count(name) == 1;
      if (complete) denominator += weight * minimums.at(name);
    }
    if (!complete) continue;  // filtered out of this run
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
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  minimum_collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter.minimums);
  benchmark::Shutdown();
}
