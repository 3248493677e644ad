// thread_cpu_timer and timer_stats with two copies of the library in one process, the
// program's and a plugin's, and across a reload of the plugin.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::thread_cpu_timer;
using tarkel::timer::timer_stats;

// The plugin, loaded while alive, and its copy of the timer's operations.
class plugin {
 public:
  // RTLD_NOW resolves the plugin's undefined functions here, so a missing one fails the load and
  // not a later call.
  plugin() : handle_(::dlopen(TIMER_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    // A failed load ends here because glibc takes a null handle as RTLD_DEFAULT, and dlsym would
    // search the program instead. gtest's fatal assertions cannot be used in a constructor, hence
    // ADD_FAILURE.
    if (handle_ == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    start_ = reinterpret_cast<decltype(start_)>(::dlsym(handle_, "timer_plugin_start"));
    elapsed_ =
        reinterpret_cast<decltype(elapsed_)>(::dlsym(handle_, "timer_plugin_elapsed"));
    make_stats_ = reinterpret_cast<decltype(make_stats_)>(
        ::dlsym(handle_, "timer_plugin_make_stats"));
    destroy_stats_ = reinterpret_cast<decltype(destroy_stats_)>(
        ::dlsym(handle_, "timer_plugin_destroy_stats"));
    add_ = reinterpret_cast<decltype(add_)>(::dlsym(handle_, "timer_plugin_add"));
  }
  ~plugin() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  plugin(const plugin&) = delete;
  plugin& operator=(const plugin&) = delete;

  void start(thread_cpu_timer& timer) const { start_(&timer); }
  cpu_times elapsed(const thread_cpu_timer& timer) const {
    cpu_times read{};
    elapsed_(&timer, &read);
    return read;
  }
  timer_stats* make_stats() const { return make_stats_(); }
  void destroy_stats(timer_stats* stats) const { destroy_stats_(stats); }
  void add(timer_stats& stats, const cpu_times& interval) const {
    add_(&stats, &interval);
  }

 private:
  void* handle_;
  // These point into the loaded plugin, so they are valid only until handle_ is closed.
  void (*start_)(thread_cpu_timer*) = nullptr;
  void (*elapsed_)(const thread_cpu_timer*, cpu_times*) = nullptr;
  timer_stats* (*make_stats_)() = nullptr;
  void (*destroy_stats_)(timer_stats*) = nullptr;
  void (*add_)(timer_stats*, const cpu_times*) = nullptr;
};

// Closes the plugin, which must leave the process, and opens a fresh copy of it.
void reload(std::optional<plugin>& copy) {
  // Runs the destructor's dlclose first; otherwise the probe below would find this object's own
  // load.
  copy.reset();
  // RTLD_NOLOAD loads nothing: it gives a handle only if the plugin is still in the process. Such
  // a handle adds a reference, which is given back below.
  void* const still_loaded = ::dlopen(TIMER_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still_loaded, nullptr) << "the plugin was not unloaded";
  if (still_loaded != nullptr) ::dlclose(still_loaded);
  // Built in place, as a plugin can be neither copied nor moved.
  copy.emplace();
}

// Joins before returning, so the work may capture the caller's locals by reference and its writes
// are visible afterwards.
void on_new_thread(const std::function<void()>& work) { std::thread(work).join(); }

struct copies_case {
  const char* name;
  friend void PrintTo(const copies_case& c, std::ostream* os) { *os << c.name; }
  std::function<cpu_times()> run;
  // When false, both user and system must read -1; zero would not pass.
  bool reads_real_numbers;
};

class LibraryCopies : public testing::TestWithParam<copies_case> {};

// A timer reads real numbers only on its own thread through the copy that started it:
// each copy numbers the threads on its own.
TEST_P(LibraryCopies, NeverReadAnotherThreadsTime) {
  const copies_case& c = GetParam();
  const cpu_times read = c.run();
  if (c.reads_real_numbers) {
    EXPECT_GE(read.user, 0);
    EXPECT_GE(read.system, 0);
  } else {
    EXPECT_EQ(read.user, -1);
    EXPECT_EQ(read.system, -1);
  }
}

const copies_case copies_cases[] = {
    {"OtherThreadThroughThePlugin",
     [] {
       const plugin copy;
       const thread_cpu_timer timer;
       cpu_times read{};
       // Both the thread and the copy differ from those that started the timer. The two copies may
       // give different threads the same number, so an equal number must not be enough.
       on_new_thread([&] { read = copy.elapsed(timer); });
       return read;
     },
     false},
    {"OtherThreadThroughTheProgram",
     [] {
       const plugin copy;
       thread_cpu_timer timer;
       on_new_thread([&] { copy.start(timer); });
       return timer.elapsed();
     },
     false},
    {"SameThreadThroughThePlugin",
     [] {
       const plugin copy;
       const thread_cpu_timer timer;
       return copy.elapsed(timer);
     },
     false},
    {"SameThreadAndCopyBesideAnother",
     [] {
       const plugin copy;
       thread_cpu_timer timer;
       // Ends the interval begun through the program, so that the one read below was started by
       // the plugin.
       timer.stop();
       copy.start(timer);
       return copy.elapsed(timer);
     },
     true},
    {"OtherThreadAfterAReload",
     [] {
       // The fresh copy numbers threads anew, so the reading thread may get the number that the
       // starting thread had before the reload.
       std::optional<plugin> copy(std::in_place);
       thread_cpu_timer timer;
       on_new_thread([&] { copy->start(timer); });
       reload(copy);
       cpu_times read{};
       on_new_thread([&] { read = copy->elapsed(timer); });
       return read;
     },
     false},
    {"SameThreadAfterAReload",
     [] {
       // The thread stays the same here; only the copy that started the timer is gone.
       std::optional<plugin> copy(std::in_place);
       thread_cpu_timer timer;
       copy->start(timer);
       reload(copy);
       return copy->elapsed(timer);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Plugin, LibraryCopies, testing::ValuesIn(copies_cases),
                         [](const auto& info) { return info.param.name; });

struct stats_copies_case {
  const char* name;
  friend void PrintTo(const stats_copies_case& c, std::ostream* os) { *os << c.name; }
  // Must finish the work before it returns, as the test reads the totals straight afterwards.
  std::function<void(const std::function<void()>&)> on_thread;
};

class LibraryCopiesStats : public testing::TestWithParam<stats_copies_case> {};

// The program's statistics and the plugin's, added to through both copies on one
// thread, then the plugin's remade: each statistics has exactly its own adds.
TEST_P(LibraryCopiesStats, EachKeepsItsOwnAdds) {
  const plugin copy;
  timer_stats program("program");
  timer_stats* own = copy.make_stats();
  GetParam().on_thread([&] {
    for (int i = 0; i < 10; ++i) {
      program.add({1, 1, 1});
      copy.add(program, {2, 2, 2});
      copy.add(*own, {3, 3, 3});
    }
  });
  // Ten rounds of 1 + 2 through the two copies make 30; the plugin's own gets ten times 3.
  EXPECT_EQ(program.total(), (cpu_times{30, 30, 30}));
  EXPECT_EQ(own->total(), (cpu_times{30, 30, 30}));
  copy.destroy_stats(own);
  // The new object may land where the old one was, yet must start empty: 34 below would mean that
  // the old 30 was carried over.
  timer_stats* remade = copy.make_stats();
  GetParam().on_thread([&] {
    copy.add(*remade, {4, 4, 4});
    copy.add(program, {5, 5, 5});
  });
  EXPECT_EQ(remade->total(), (cpu_times{4, 4, 4}));
  // Two adds in each of ten rounds, then one more after the remake.
  EXPECT_EQ(program.count(), 21u);
  copy.destroy_stats(remade);
}

// The first row keeps both rounds of adds on one thread; the second gives each round a thread that
// has ended before the totals are read.
const stats_copies_case stats_copies_cases[] = {
    {"OnTheMainThread", [](const std::function<void()>& work) { work(); }},
    {"OnANewThread", on_new_thread},
};

INSTANTIATE_TEST_SUITE_P(Plugin, LibraryCopiesStats,
                         testing::ValuesIn(stats_copies_cases),
                         [](const auto& info) { return info.param.name; });

// A thread that added through the plugin ends after the plugin is unloaded.
TEST(LibraryCopiesStats, AThreadEndsAfterThePluginLeft) {
  std::optional<plugin> copy(std::in_place);
  timer_stats program("program");
  // 1 means the add has returned, so no plugin code is running when it is unloaded; 2 lets the
  // thread end, which must come after the reload.
  std::atomic<int> step{0};
  std::thread adder([&] {
    copy->add(program, {1, 1, 1});
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  // Also checks that the live thread does not hold the plugin in the process, as a pending
  // thread_local destructor would on glibc.
  reload(copy);
  step = 2;
  adder.join();
  EXPECT_EQ(program.count(), 1u);
}

}  // namespace
