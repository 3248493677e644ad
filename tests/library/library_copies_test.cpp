// thread_cpu_timer with two copies of the library in one process, the program's and a
// plugin's, and across a reload of the plugin.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::thread_cpu_timer;

// The plugin, loaded while alive, and its copy of the timer's operations.
class plugin {
 public:
  plugin() : handle_(::dlopen(TIMER_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    start_ = reinterpret_cast<decltype(start_)>(::dlsym(handle_, "timer_plugin_start"));
    elapsed_ =
        reinterpret_cast<decltype(elapsed_)>(::dlsym(handle_, "timer_plugin_elapsed"));
  }
  ~plugin() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  plugin(const plugin&) = delete;
  plugin& operator=(const plugin&) = delete;

  void start(thread_cpu_timer& timer) const { start_(&timer); }
  cpu_times elapsed(const thread_cpu_timer& timer) const {
    cpu_times read{};
    elapsed_(&timer, &read);
    return read;
  }

 private:
  void* handle_;
  void (*start_)(thread_cpu_timer*) = nullptr;
  void (*elapsed_)(const thread_cpu_timer*, cpu_times*) = nullptr;
};

// Closes the plugin, which must leave the process, and opens a fresh copy of it.
void reload(std::optional<plugin>& copy) {
  copy.reset();
  void* const still_loaded = ::dlopen(TIMER_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still_loaded, nullptr) << "the plugin was not unloaded";
  if (still_loaded != nullptr) ::dlclose(still_loaded);
  copy.emplace();
}

void on_new_thread(const std::function<void()>& work) { std::thread(work).join(); }

struct copies_case {
  const char* name;
  friend void PrintTo(const copies_case& c, std::ostream* os) { *os << c.name; }
  std::function<cpu_times()> run;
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
       timer.stop();
       copy.start(timer);
       return copy.elapsed(timer);
     },
     true},
    {"OtherThreadAfterAReload",
     [] {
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

}  // namespace
