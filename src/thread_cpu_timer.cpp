// Sampling the calling thread's processor time, and thread_cpu_timer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// A thread's identity: its kernel thread id above the clock tick in which the kernel
// started it. Threads alive together have different ids. An id comes back only once its
// thread has ended and the kernel has handed out the other free ids in turn, which takes
// far longer than a tick, so the next thread with that id starts in a later tick: no two
// threads of the process share an identity. Every copy of the library in the process,
// loaded once or again, works out the same identity for a thread, as it comes from the
// kernel alone. Where /proc cannot tell the tick, the millisecond of the thread's first
// sample stands in, in a space of its own.
constexpr int id_shift = 42;  // Linux's thread ids have at most 22 bits
constexpr std::uint64_t first_sample_space = std::uint64_t{1} << 41;
constexpr std::uint64_t tick_mask = first_sample_space - 1;

#if defined(SYS_gettid)
std::uint64_t kernel_thread_id() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

// In a thread's stat line, the number after the 19th space that follows the last ')',
// which closes the thread's name: the tick in which the thread started. -1 if none.
std::int64_t start_tick(const char* text, const char* end) {
  const char* at = end;
  while (at != text && at[-1] != ')') --at;
  if (at == text) return -1;
  for (int spaces = 0; spaces < 19 && at != end; ++at) spaces += *at == ' ';
  if (at == end || *at < '0' || *at > '9') return -1;
  std::uint64_t tick = 0;
  for (; at != end && *at >= '0' && *at <= '9'; ++at)
    tick = tick * 10 + static_cast<std::uint64_t>(*at - '0');
  return static_cast<std::int64_t>(tick & tick_mask);
}

// Only the system calls open, read and close, each safe in a signal handler and, made
// directly, no point of cancellation. The caller's errno is left as it was.
std::int64_t start_tick_of_calling_thread() {
  const int callers_errno = errno;
  std::int64_t tick = -1;
  const long fd =
      ::syscall(SYS_openat, AT_FDCWD, "/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[512];  // the start time is the 22nd of the line's first 52 fields
    const long size = ::syscall(SYS_read, fd, text, sizeof text);
    if (size > 0) tick = start_tick(text, text + size);
    ::syscall(SYS_close, fd);
  }
  errno = callers_errno;
  return tick;
}

std::uint64_t identity_from_the_kernel(std::uint64_t id) {
  const std::int64_t tick = start_tick_of_calling_thread();
  if (tick >= 0) return id << id_shift | static_cast<std::uint64_t>(tick);
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const std::uint64_t millisecond = static_cast<std::uint64_t>(now.tv_sec) * 1'000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  return id << id_shift | first_sample_space | (millisecond & tick_mask);
}

#else
// Without a kernel thread id, the process id stands in for it, so that a forked child
// still tells its parent's threads apart; below it, a number that this copy of the
// library gives each thread that samples.
std::uint64_t kernel_thread_id() { return static_cast<std::uint64_t>(::getpid()); }

std::atomic<std::uint64_t> threads_numbered{0};

std::uint64_t identity_from_the_kernel(std::uint64_t id) {
  const std::uint64_t number = threads_numbered.fetch_add(1, std::memory_order_relaxed);
  return id << id_shift | (number & tick_mask);
}
#endif

// The identity last worked out on this thread, or one that a forked, cloned or vforked
// child inherited with the memory: its thread id tells which. A lock-free word at a fixed
// offset from the thread pointer, so that a signal handler reads and writes it whole and
// no access allocates it.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<std::uint64_t>
    known_identity{0};

// The calling thread's identity, for its kernel thread id `id`.
std::uint64_t calling_thread(std::uint64_t id) {
  const std::uint64_t known = known_identity.load(std::memory_order_relaxed);
  if (known >> id_shift == id) return known;
  const std::uint64_t identity = identity_from_the_kernel(id);
  known_identity.store(identity, std::memory_order_relaxed);
  return identity;
}

// Another thread's id tells it apart at once, without working out an identity.
bool is_calling_thread(std::uint64_t identity) {
  const std::uint64_t id = kernel_thread_id();
  return identity >> id_shift == id && calling_thread(id) == identity;
}

// Reads the clock, then, on the thread that owns the interval, that thread's processor
// time. Elsewhere, or after a failed call, `user` and `system` are unavailable.
void sample_thread_times(bool on_owner, cpu_times& current) {
  current.wall = steady_clock_reading();
  current.user = current.system = unavailable;
  if (!on_owner) return;
  // Linux's getrusage(RUSAGE_THREAD) counts a running thread's time only up to the
  // scheduler's last tick, as much as 10 ms ago; reading the thread's CPU clock first
  // brings that count up to date.
  timespec total;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &total) != 0) return;
#ifdef RUSAGE_THREAD
  rusage usage;
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return;
  current.user = nanoseconds_of(usage.ru_utime);
  current.system = nanoseconds_of(usage.ru_stime);
#else
  current.user =
      wrapping_sum(wrapping_product(total.tv_sec, nanoseconds_per_second), total.tv_nsec);
  current.system = 0;
#endif
}

auto sampler_for(std::uint64_t owner) {
  return [owner](cpu_times& current) {
    sample_thread_times(is_calling_thread(owner), current);
  };
}

}  // namespace

void thread_cpu_timer::start() {
  owner = calling_thread(kernel_thread_id());
  start_interval(recorded, stopped,
                 [](cpu_times& current) { sample_thread_times(true, current); });
}

void thread_cpu_timer::stop() {
  stop_interval(recorded, stopped, sampler_for(owner), difference_or_unavailable);
}

void thread_cpu_timer::resume() {
  resume_interval(recorded, stopped, sampler_for(owner), difference_or_unavailable);
}

cpu_times thread_cpu_timer::elapsed() const {
  return elapsed_interval(recorded, stopped, sampler_for(owner),
                          difference_or_unavailable);
}

}  // namespace tarkel::timer
