#include "group_watcher.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>

// Where the compiler's code for the watcher is all its own, the watcher shares the tool's
// memory, which spares a fork's copy of the page tables; it then makes its system calls
// itself, since the C library's would write the tool's errno. Elsewhere it is a fork.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARKEL_TIME_INSTRUMENTED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TARKEL_TIME_INSTRUMENTED
#endif
#endif
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && \
    !defined(TARKEL_TIME_INSTRUMENTED) && !defined(TARKEL_TIME_FORK)
#define TARKEL_TIME_SHARES_MEMORY
#endif

namespace tarkel::tool {
namespace {

#ifdef TARKEL_TIME_SHARES_MEMORY
long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
#else
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#endif
}

// The kernel's signal set: the first bits of the C library's.
constexpr long kernel_set_size = 8;

stamp monotonic_time() {
  timespec time{};
  system_call(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&time));
  return stamp{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

struct watch {
  sigset_t signals;
  int arrivals;
  pid_t tool;
};

int watch_the_group(void* argument) {
  const watch& what = *static_cast<const watch*>(argument);
  system_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (system_call(SYS_getppid) != what.tool) return 0;
  for (;;) {
    siginfo_t info;
    const long signal =
        system_call(SYS_rt_sigtimedwait, reinterpret_cast<long>(&what.signals),
                    reinterpret_cast<long>(&info), 0, kernel_set_size);
    if (signal <= 0) continue;
    const arrival told{static_cast<int>(signal), true, 0, monotonic_time()};
    system_call(SYS_write, what.arrivals, reinterpret_cast<long>(&told), sizeof told);
  }
}

// The watcher's stack. Its own, since it runs while the tool does.
alignas(64) char watcher_stack[16384];
#endif

[[noreturn]] void watch_the_group(const sigset_t& signals, int arrivals, pid_t tool) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != tool) ::_exit(0);
#endif
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&signals, &info);
    if (signal <= 0) continue;
    const arrival told{signal, true, 0, now()};
    while (::write(arrivals, &told, sizeof told) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

stamp now() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return stamp{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

pid_t start_group_watcher(const sigset_t& signals, int arrivals) {
  const pid_t tool = ::getpid();
#ifdef TARKEL_TIME_SHARES_MEMORY
  // Read by the watcher for as long as it lives.
  static watch what;
  what = {signals, arrivals, tool};
  const pid_t shared = ::clone(watch_the_group, watcher_stack + sizeof watcher_stack,
                               CLONE_VM | SIGCHLD, &what);
  if (shared > 0) return shared;  // else an emulator that makes threads alone so
#endif
  const pid_t watcher = ::fork();
  if (watcher == 0) watch_the_group(signals, arrivals, tool);
  return watcher;
}

}  // namespace tarkel::tool
