#include "group_watcher.hpp"

#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "coverage_profile.hpp"

namespace tarkel::tool {
namespace {

constexpr char watcher_name[] = "tarkel-watcher";

// The name in ps: the process's own, and its arguments, which the kernel shows from the
// memory that they were passed in; only as much of it as they took, the strings laid end
// to end.
void rename(char** argv) {
#ifdef __linux__
  ::prctl(PR_SET_NAME, watcher_name);
#endif
  if (argv == nullptr || argv[0] == nullptr) return;
  char* const begin = argv[0];
  char* end = begin + std::strlen(begin) + 1;
  for (char** word = argv + 1; *word == end; ++word) end += std::strlen(*word) + 1;
  const auto length = static_cast<std::size_t>(end - begin);
  std::memset(begin, 0, length);
  std::memcpy(begin, watcher_name, std::min(length, sizeof watcher_name) - 1);
}

[[noreturn]] void watch(const sigset_t& signals, std::atomic<std::uint32_t>* taken,
                        pid_t tool, char** argv) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (::getppid() != tool) {
    write_coverage_profile();
    ::_exit(0);
  }
  rename(argv);
  // The terminal stops the tool and the command; the watcher goes on counting.
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(stop, SIG_IGN);
  // The watcher ends by SIGKILL, so its profile is written as it starts and once more
  // after its first signal, which runs the whole loop: once for each would slow it.
  write_coverage_profile();
  for (bool counted_one = false;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&signals, &info);
    if (signal <= 0 || signal >= NSIG) continue;
    taken[signal].fetch_add(1, std::memory_order_release);
    ::kill(tool, SIGCHLD);
    if (!counted_one) {
      counted_one = true;
      write_coverage_profile();
    }
  }
}

// Whether `pid`, seen stopped, has been continued after a moment: a group's SIGSTOP and
// SIGCONT reach the tool and its watcher one after the other.
bool continued_soon(pid_t pid) {
  const timespec moment{0, 20'000'000};
  ::nanosleep(&moment, nullptr);
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WCONTINUED | WNOHANG) == 0 && info.si_pid == pid;
}

}  // namespace

void group_watcher::start(const sigset_t& signals, char** tool_argv) {
  if (counts_ == nullptr) {
    void* page = ::mmap(nullptr, sizeof(counts), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    counts_ = new (page) counts{};
  }
  const pid_t tool = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) watch(signals, counts_->taken, tool, tool_argv);
}

group_watcher::~group_watcher() {
  end();
  if (counts_ != nullptr) ::munmap(counts_, sizeof(counts));
}

std::vector<std::pair<int, std::uint32_t>> group_watcher::newly_taken() {
  std::vector<std::pair<int, std::uint32_t>> taken;
  if (counts_ == nullptr) return taken;
  for (int signal = 1; signal < NSIG; ++signal) {
    const std::uint32_t count = counts_->taken[signal].load(std::memory_order_acquire);
    if (count != seen_[signal]) taken.emplace_back(signal, count - seen_[signal]);
    seen_[signal] = count;
  }
  return taken;
}

bool group_watcher::still_watches() {
  if (!running()) return false;
  siginfo_t info{};
  if (::waitid(P_PID, pid_, &info, WEXITED | WSTOPPED | WNOHANG) != 0) {
    if (errno == EINTR) return true;
    pid_ = -1;
    return false;
  }
  if (info.si_pid != pid_) return true;
  if (info.si_code == CLD_STOPPED && continued_soon(pid_)) return true;
  if (info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED) {
    end();
  } else {
    pid_ = -1;  // waited for
  }
  return false;
}

void group_watcher::kill_without_waiting() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  killed_ = pid_;
  pid_ = -1;
}

void group_watcher::end() {
  kill_without_waiting();
  if (killed_ < 0) return;
  while (::waitpid(killed_, nullptr, 0) < 0 && errno == EINTR) {
  }
  killed_ = -1;
}

}  // namespace tarkel::tool
