// thread_cpu_timer on a thread that the kernel gave the id of the thread that started
// it, which has ended: in a process id namespace of the test's own, where writing
// ns_last_pid picks the next id.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "burn_cpu.hpp"
#include "tarkel/timer.hpp"

namespace {

using tarkel::timer::cpu_times;
using tarkel::timer::thread_cpu_timer;

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Runs `work` on a thread of its own; with no virtual call, which the undefined
// behaviour sanitizer cannot check where no file opens.
template <typename Work>
void on_a_new_thread(Work work) {
  pthread_t thread;
  if (::pthread_create(
          &thread, nullptr,
          [](void* run) -> void* {
            (*static_cast<Work*>(run))();
            return nullptr;
          },
          &work) == 0) {
    ::pthread_join(thread, nullptr);
  }
}

// A joined thread's id is free only once the kernel has let go of the thread.
void wait_until_gone(pid_t thread) {
  while (::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0) ::sched_yield();
}

// How the process sees /proc; false where it cannot be arranged.
struct proc_case {
  const char* name;
  friend void PrintTo(const proc_case& c, std::ostream* os) { *os << c.name; }
  bool (*arrange)();
};

// An empty file system over /proc, in a mount namespace of the process's own.
bool hide_proc() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 &&
         ::access("/proc/self", F_OK) != 0;
}

bool open_no_file() {
  const rlimit no_descriptors{0, 0};
  return ::setrlimit(RLIMIT_NOFILE, &no_descriptors) == 0;
}

const proc_case proc_cases[] = {{"WithProc", [] { return true; }},
                                {"ProcHidden", hide_proc},
                                {"NoFileOpens", open_no_file}};

// What the thread with the ended owner's id does with the owner's running timer.
struct reading_case {
  const char* name;
  friend void PrintTo(const reading_case& c, std::ostream* os) { *os << c.name; }
  cpu_times (*read)(thread_cpu_timer& timer);
};

const reading_case reading_cases[] = {
    {"Elapsed", [](thread_cpu_timer& timer) { return timer.elapsed(); }},
    {"Stopped",
     [](thread_cpu_timer& timer) {
       timer.stop();
       return timer.elapsed();
     }},
    {"ResumedAfterStopping",
     [](thread_cpu_timer& timer) {
       timer.stop();
       timer.resume();
       return timer.elapsed();
     }},
};

// The exit status of the child that makes the namespace.
enum outcome {
  never_read_the_owners_time = 0,
  read_the_owners_time = 10,  // apart from a sanitizer's 1
  id_not_reused,
  no_namespace,
  no_ns_last_pid,
  proc_not_arranged,
  first_process_failed,
};

// How often a round asks for the ended owner's id again, a millisecond apart. The kernel
// frees a thread's id a moment after the thread stops answering signals, and on a loaded
// machine later still.
constexpr int tries_to_reuse_an_id = 200;

// Reads `timer` on a new thread given the ended owner's id. A thread given another id
// leaves the timer alone, so that only the thread with the owner's id reads it.
outcome read_with_the_owners_id(int last_pid, pid_t owner, const reading_case& reading,
                                thread_cpu_timer& timer) {
  const std::string before_owner = std::to_string(owner - 1);
  for (int attempt = 0; attempt < tries_to_reuse_an_id; ++attempt) {
    if (::pwrite(last_pid, before_owner.data(), before_owner.size(), 0) !=
        static_cast<ssize_t>(before_owner.size())) {
      return no_ns_last_pid;
    }
    bool reused = false;
    cpu_times read{};
    on_a_new_thread([&] {
      reused = thread_id() == owner;
      if (reused) read = reading.read(timer);
    });
    if (reused) {
      return read.user == -1 && read.system == -1 ? never_read_the_owners_time
                                                  : read_the_owners_time;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return id_not_reused;
}

// Each round, the next thread gets the id of the one that has just ended.
outcome reuse_ids(const proc_case& proc, const reading_case& reading) {
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last_pid < 0) return no_ns_last_pid;
  if (!proc.arrange()) return proc_not_arranged;
  for (int round = 0; round < 20; ++round) {
    std::optional<thread_cpu_timer> timer;
    pid_t owner = 0;
    on_a_new_thread([&] {
      owner = thread_id();
      timer.emplace();
      tarkel_test::spin(200'000);
    });
    if (!timer) return first_process_failed;
    wait_until_gone(owner);
    const outcome read = read_with_the_owners_id(last_pid, owner, reading, *timer);
    if (read != never_read_the_owners_time) return read;
  }
  return never_read_the_owners_time;
}

// Makes a process id namespace, whose first process reuses ids; the test's own process
// keeps its namespace, which sanitizers' exit-time checks need.
outcome in_a_namespace_of_its_own(const proc_case& proc, const reading_case& reading) {
  if (::unshare(CLONE_NEWPID) != 0) return no_namespace;
  const pid_t first = ::fork();
  if (first == 0) ::_exit(reuse_ids(proc, reading));
  int status = 0;
  if (first == -1 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) {
    return first_process_failed;
  }
  return static_cast<outcome>(WEXITSTATUS(status));
}

class ThreadIdReuse : public testing::TestWithParam<std::tuple<proc_case, reading_case>> {
};

TEST_P(ThreadIdReuse, NeverReadsTheEndedThreadsTime) {
  const auto& [proc, reading] = GetParam();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) ::_exit(in_a_namespace_of_its_own(proc, reading));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  switch (WEXITSTATUS(status)) {
    case no_namespace:
      GTEST_SKIP() << "no process id namespace of the test's own can be made here";
    case no_ns_last_pid:
      GTEST_SKIP() << "ns_last_pid cannot be written here";
    case proc_not_arranged:
      GTEST_SKIP() << "/proc cannot be arranged so here";
    case id_not_reused:
      GTEST_SKIP() << "the kernel did not hand an ended thread's id on within "
                   << tries_to_reuse_an_id << " tries";
    default:
      EXPECT_EQ(WEXITSTATUS(status), never_read_the_owners_time)
          << "10: the next thread read the owner's time";
  }
}

INSTANTIATE_TEST_SUITE_P(Namespace, ThreadIdReuse,
                         testing::Combine(testing::ValuesIn(proc_cases),
                                          testing::ValuesIn(reading_cases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
