// Sampling the calling thread's processor time, and thread_cpu_timer.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// A thread's identity in this copy of the library: its kernel thread id above a number
// this copy hands it at its first sample. Threads alive together differ in their ids.
// A thread given an ended thread's id took its first sample later, and the numbers
// rise: each is the steady clock's nanosecond at its handing out, or one above the last
// if that is as late. Their 42 bits come round every 73 minutes, so a reused id would
// have to come with a first sample a whole number of rounds later to the nanosecond.
// Through another copy of the library, which numbers threads at first samples of its
// own, the same thread has another number, and a thread alive at once another id.
constexpr int id_shift = 42;  // Linux's thread ids have at most 22 bits
constexpr std::uint64_t number_mask = (std::uint64_t{1} << id_shift) - 1;

#if defined(SYS_gettid)
std::uint64_t kernel_thread_id() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}
#else
// Without a kernel thread id, the process id stands in for it, so that a forked child
// still tells its parent's threads apart; the numbers tell the threads apart.
std::uint64_t kernel_thread_id() { return static_cast<std::uint64_t>(::getpid()); }
#endif

std::atomic<std::uint64_t> last_number{0};

std::uint64_t next_number(nanosecond_count now) {
  std::uint64_t last = last_number.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    next = std::max(last + 1, static_cast<std::uint64_t>(now));
  } while (!last_number.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

std::uint64_t new_identity(nanosecond_count now) {
  return kernel_thread_id() << id_shift | (next_number(now) & number_mask);
}

// The identity, and the process generation in which the thread took it: one that came
// over a fork with the memory is not the child's. Lock-free words at a fixed offset from
// the thread pointer, so that a signal handler reads and writes them whole and no
// access allocates them.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<std::uint64_t>
    known_identity{0};
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<std::uint64_t>
    known_generation{0};

// Stands in for the generation's page where the kernel does not wipe one: every sample
// then asks the kernel for the thread id instead.
std::atomic<std::uint64_t> no_page_wiped{0};

// The process generation: nonzero, in a page that the kernel zeroes in every child made
// without shared memory (fork, _Fork, clone without CLONE_VM; a vforked child shares it).
std::atomic<std::atomic<std::uint64_t>*> generation_word{nullptr};
std::atomic<std::uint64_t> generations_made{0};

#if defined(MADV_WIPEONFORK)
// Whether madvise follows MADV_WIPEONFORK: a kernel that does refuses it for a shared
// page, where an emulator that takes advice without following it, as qemu-user does,
// accepts it.
bool wipes_on_fork() {
  void* const shared =
      ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  const bool refused = ::madvise(shared, 1, MADV_WIPEONFORK) != 0;
  ::munmap(shared, 1);
  return refused;
}

// mmap, madvise and munmap, all safe in a signal handler and no points of cancellation.
std::atomic<std::uint64_t>* map_page_wiped_on_fork() {
  const int callers_errno = errno;
  std::atomic<std::uint64_t>* word = &no_page_wiped;
  void* const page = ::mmap(nullptr, sizeof *word, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) {
    if (wipes_on_fork() && ::madvise(page, sizeof *word, MADV_WIPEONFORK) == 0) {
      word = new (page) std::atomic<std::uint64_t>{0};
    } else {
      ::munmap(page, sizeof *word);
    }
  }
  errno = callers_errno;
  return word;
}
#else
std::atomic<std::uint64_t>* map_page_wiped_on_fork() { return &no_page_wiped; }
#endif

std::atomic<std::uint64_t>* generation_word_for_first_sample() {
  std::atomic<std::uint64_t>* word = generation_word.load(std::memory_order_acquire);
  if (word != nullptr) return word;
  std::atomic<std::uint64_t>* const mapped = map_page_wiped_on_fork();
  if (generation_word.compare_exchange_strong(word, mapped, std::memory_order_acq_rel)) {
    return mapped;
  }
  if (mapped != &no_page_wiped) ::munmap(mapped, sizeof *mapped);
  return word;
}

// In a child, whose page the kernel zeroed, a generation above any that came over.
std::uint64_t current_generation(std::atomic<std::uint64_t>& word) {
  std::uint64_t generation = word.load(std::memory_order_acquire);
  if (generation != 0) return generation;
  const std::uint64_t made = generations_made.fetch_add(1) + 1;
  return word.compare_exchange_strong(generation, made) ? made : generation;
}

// Each step leaves the words so that a signal handler running between two of them
// works out the thread's identity, and this call then takes the handler's.
std::uint64_t identity_in_generation(std::uint64_t generation, nanosecond_count now) {
  for (;;) {
    if (known_generation.load(std::memory_order_acquire) == generation) {
      std::uint64_t known = known_identity.load(std::memory_order_acquire);
      if (known != 0) return known;
      const std::uint64_t identity = new_identity(now);
      if (known_identity.compare_exchange_strong(known, identity)) return identity;
      continue;
    }
    std::uint64_t carried = known_identity.load(std::memory_order_acquire);
    if (known_generation.load(std::memory_order_acquire) == generation) continue;
    if (!known_identity.compare_exchange_strong(carried, 0)) continue;
    known_generation.store(generation);
  }
}

std::uint64_t identity_by_thread_id(nanosecond_count now) {
  std::uint64_t known = known_identity.load(std::memory_order_acquire);
  if (known != 0 && known >> id_shift == kernel_thread_id()) return known;
  const std::uint64_t identity = new_identity(now);
  return known_identity.compare_exchange_strong(known, identity) ? identity : known;
}

// The calling thread's identity, given one at its first sample, read `now`.
std::uint64_t calling_thread(nanosecond_count now) {
  std::atomic<std::uint64_t>* const word = generation_word_for_first_sample();
  if (word == &no_page_wiped) return identity_by_thread_id(now);
  return identity_in_generation(current_generation(*word), now);
}

// Reads only; a thread not yet given an identity owns no timer.
bool is_calling_thread(std::uint64_t owner) {
  std::atomic<std::uint64_t>* const word =
      generation_word.load(std::memory_order_acquire);
  if (word == nullptr || owner == 0) return false;
  if (word == &no_page_wiped) {
    return known_identity.load(std::memory_order_acquire) == owner &&
           owner >> id_shift == kernel_thread_id();
  }
  const std::uint64_t generation = word->load(std::memory_order_acquire);
  return generation != 0 &&
         known_generation.load(std::memory_order_acquire) == generation &&
         known_identity.load(std::memory_order_acquire) == owner;
}

// Whether a reading splits the processor time into user and system time, or gives the
// CPU clock's total alone, in `user`.
enum class split { user_and_system, total_only };

// The calling thread's processor time; after a failed call, `user` and `system` are
// unavailable.
template <split how>
void read_thread_times(cpu_times& current) {
  current.user = current.system = unavailable;
  // Linux's getrusage(RUSAGE_THREAD) counts a running thread's time only up to the
  // scheduler's last tick, as much as 10 ms ago; reading the thread's CPU clock first
  // brings that count up to date.
  timespec total;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &total) != 0) return;
#ifdef RUSAGE_THREAD
  if constexpr (how == split::user_and_system) {
    rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return;
    current.user = nanoseconds_of(usage.ru_utime);
    current.system = nanoseconds_of(usage.ru_stime);
    return;
  }
#endif
  current.user =
      wrapping_sum(wrapping_product(total.tv_sec, nanoseconds_per_second), total.tv_nsec);
  current.system = 0;
}

// Reads the clock, then, on the thread that owns the interval, that thread's processor
// time. Elsewhere `user` and `system` are unavailable.
template <split how>
auto sampler_for(std::uint64_t owner) {
  return [owner](cpu_times& current) {
    current.wall = steady_clock_reading();
    current.user = current.system = unavailable;
    if (is_calling_thread(owner)) read_thread_times<how>(current);
  };
}

// The operations of both thread timers, over their own fields.
template <split how>
struct thread_timer_operations {
  static void start(cpu_times& recorded, std::uint64_t& owner, bool& stopped) {
    start_interval(recorded, stopped, [&owner](cpu_times& current) {
      current.wall = steady_clock_reading();
      owner = calling_thread(current.wall);
      read_thread_times<how>(current);
    });
  }
  static void stop(cpu_times& recorded, std::uint64_t owner, bool& stopped) {
    stop_interval(recorded, stopped, sampler_for<how>(owner), difference_or_unavailable);
  }
  static void resume(cpu_times& recorded, std::uint64_t owner, bool& stopped) {
    resume_interval(recorded, stopped, sampler_for<how>(owner),
                    difference_or_unavailable);
  }
  static cpu_times elapsed(const cpu_times& recorded, std::uint64_t owner, bool stopped) {
    return elapsed_interval(recorded, stopped, sampler_for<how>(owner),
                            difference_or_unavailable);
  }
};

using split_timer = thread_timer_operations<split::user_and_system>;
using total_timer = thread_timer_operations<split::total_only>;

}  // namespace

void thread_cpu_timer::start() { split_timer::start(recorded, owner, stopped); }

void thread_cpu_timer::stop() { split_timer::stop(recorded, owner, stopped); }

void thread_cpu_timer::resume() { split_timer::resume(recorded, owner, stopped); }

cpu_times thread_cpu_timer::elapsed() const {
  return split_timer::elapsed(recorded, owner, stopped);
}

void thread_cpu_total_timer::start() { total_timer::start(recorded, owner, stopped); }

void thread_cpu_total_timer::stop() { total_timer::stop(recorded, owner, stopped); }

void thread_cpu_total_timer::resume() { total_timer::resume(recorded, owner, stopped); }

cpu_times thread_cpu_total_timer::elapsed() const {
  return total_timer::elapsed(recorded, owner, stopped);
}

}  // namespace tarkel::timer
