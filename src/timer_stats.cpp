// timer_stats: a shard of exact sums and histograms per adding thread, in memory of
// its own, combined when read.
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <utility>

#include "stats_summary.hpp"
#include "stream_writer.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

using detail::chunk;
using detail::chunk_count;

constexpr std::size_t block_size = std::size_t{16} * 1024;

// Memory from the system, as malloc is not safe in a signal handler; null where there
// is none.
void* map_block() noexcept {
  void* const block = mmap(nullptr, block_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// A wait for a shard's holder: a spin for the few dozen nanoseconds an add takes, then
// turns given up to a holder that lost its processor, then sleeps, which cost no
// processor time while a holder waits for one. Each is async-signal-safe.
class backoff {
 public:
  void pause() noexcept {
    ++rounds;
    if (rounds < 1000) return;
    if (rounds < 1010) {
      sched_yield();
      return;
    }
    const timespec a_while{0, 20'000};
    nanosleep(&a_while, nullptr);
  }

 private:
  int rounds = 0;
};

// A block of chunks after the first, at the head of a shard's list of them.
struct alignas(64) extra_block {
  extra_block* next;
};

// One adder's sums, and the chunks of its histograms, cut from blocks of its own.
// Held by its adder or by a reader, never by more than one. A reader says that it
// waits, and the adder lets it in before it takes the shard again, so that a reader is
// never starved by an adder that adds without pause.
struct alignas(64) shard {
  std::atomic<bool> locked{false};
  std::atomic<unsigned> readers_waiting{0};
  const void* const owner;  // the adding thread's key, null for a spare
  shard* next = nullptr;    // in the list of the statistics' shards or spares
  detail::sums sums;
  chunk* chunks[3][chunk_count] = {};
  char* free_space;
  char* space_end;
  extra_block* extra_blocks = nullptr;

  shard(const void* owner, char* space, char* end) noexcept
      : owner(owner), free_space(space), space_end(end) {}

  bool try_lock() noexcept { return !locked.exchange(true, std::memory_order_acquire); }
  // For the adder: only a reader on another thread holds it or waits for it, and it
  // lets go within microseconds.
  void lock() noexcept {
    backoff wait;
    while (readers_waiting.load(std::memory_order_relaxed) != 0 || !try_lock()) {
      do {
        wait.pause();
      } while (readers_waiting.load(std::memory_order_relaxed) != 0 ||
               locked.load(std::memory_order_relaxed));
    }
  }
  void lock_to_read() noexcept {
    readers_waiting.fetch_add(1, std::memory_order_relaxed);
    backoff wait;
    while (!try_lock()) {
      do {
        wait.pause();
      } while (locked.load(std::memory_order_relaxed));
    }
    readers_waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  void unlock() noexcept { locked.store(false, std::memory_order_release); }

  chunk* chunk_for(int field, unsigned at) noexcept {
    chunk*& counts = chunks[field][at];
    if (counts == nullptr) counts = new_chunk();
    return counts;
  }

  chunk* new_chunk() noexcept {
    if (static_cast<std::size_t>(space_end - free_space) < sizeof(chunk)) {
      void* const block = map_block();
      if (block == nullptr) return nullptr;
      extra_blocks = new (block) extra_block{extra_blocks};
      free_space = static_cast<char*>(block) + sizeof(extra_block);
      space_end = static_cast<char*>(block) + block_size;
    }
    chunk* const counts = new (free_space) chunk{};
    free_space += sizeof(chunk);
    return counts;
  }

  void count(int field, nanosecond_count value) noexcept {
    sums.field[field].add(value);
    const detail::bucket b = detail::bucket_of(value);
    if (chunk* const counts = chunk_for(field, b.chunk)) ++counts->count[b.slot];
  }

  void add(const cpu_times& interval) noexcept {
    ++sums.count;
    count(0, interval.wall);
    if (detail::lacks_processor_time(interval)) return;
    ++sums.cpu_time_count;
    count(1, interval.user);
    count(2, interval.system);
  }

  // Empties the shard and keeps its chunks for the adds to come.
  void clear() noexcept {
    sums = detail::sums{};
    for (auto& field : chunks) {
      for (chunk* counts : field) {
        if (counts != nullptr) *counts = chunk{};
      }
    }
  }

  void release() noexcept {
    for (extra_block* block = extra_blocks; block != nullptr;) {
      extra_block* const next = block->next;
      munmap(block, block_size);
      block = next;
    }
    munmap(this, block_size);
  }
};

static_assert(sizeof(shard) + sizeof(chunk) <= block_size);

shard* new_shard(const void* owner) noexcept {
  void* const block = map_block();
  if (block == nullptr) return nullptr;
  char* const space = static_cast<char*>(block) + sizeof(shard);
  return new (block) shard(owner, space, static_cast<char*>(block) + block_size);
}

// Pushes a shard made by this thread, without waiting for others.
void push(std::atomic<shard*>& list, shard* added) noexcept {
  added->next = list.load(std::memory_order_relaxed);
  while (!list.compare_exchange_weak(added->next, added, std::memory_order_release,
                                     std::memory_order_relaxed)) {
  }
}

// Each thread's state, at a fixed offset from the thread pointer, so that a signal
// handler reads and writes it without a call that might take memory. `key`'s address
// names the thread among the living ones.
struct thread_state {
  struct cached {
    std::uint64_t stats_id;
    shard* own;
  };
  bool busy;  // in an add() or a reading, which a handler's add() must not enter
  cached cache[4];
};
__attribute__((tls_model("initial-exec"))) thread_local thread_state this_thread_state;

// Marks the thread busy with the statistics for a scope.
class busy_scope {
 public:
  busy_scope() noexcept : was_busy(this_thread_state.busy) {
    this_thread_state.busy = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~busy_scope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    this_thread_state.busy = was_busy;
  }
  busy_scope(const busy_scope&) = delete;
  busy_scope& operator=(const busy_scope&) = delete;
  bool nested() const noexcept { return was_busy; }

 private:
  bool was_busy;
};

std::uint64_t next_stats_id() noexcept {
  static std::atomic<std::uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct timer_stats::state {
  std::string name;
  const std::uint64_t id = next_stats_id();
  std::atomic<shard*> shards{nullptr};
  std::atomic<shard*> spares{nullptr};

  ~state() {
    for (std::atomic<shard*>* list : {&shards, &spares}) {
      for (shard* s = list->load(); s != nullptr;) {
        shard* const next = s->next;
        s->release();
        s = next;
      }
    }
  }

  // The calling thread's shard, made on its first add; null where memory ran out.
  shard* own_shard() noexcept {
    thread_state::cached& entry = this_thread_state.cache[id % 4];
    if (entry.stats_id == id) return entry.own;
    const void* const key = &this_thread_state;
    shard* own = shards.load(std::memory_order_acquire);
    while (own != nullptr && own->owner != key) own = own->next;
    if (own == nullptr) {
      own = new_shard(key);
      if (own == nullptr) return nullptr;
      push(shards, own);
    }
    entry = {id, own};
    return own;
  }

  // For an add that must not wait: the first spare no one holds, or a new one.
  void add_to_spare(const cpu_times& interval) noexcept {
    for (;;) {
      for (shard* s = spares.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        if (!s->try_lock()) continue;
        s->add(interval);
        s->unlock();
        return;
      }
      if (shard* const made = new_shard(nullptr)) {
        made->locked.store(true, std::memory_order_relaxed);
        made->add(interval);
        made->unlock();
        push(spares, made);
        return;
      }
    }
  }

  // Merges every shard into `into`, emptying each where `empty` is set.
  void combine(summary& into, bool empty) {
    const busy_scope busy;
    if (!into.held) into.held = std::make_unique<summary::contents>();
    for (std::atomic<shard*>* list : {&shards, &spares}) {
      for (shard* s = list->load(std::memory_order_acquire); s != nullptr; s = s->next) {
        s->lock_to_read();
        merge(*into.held, *s);
        if (empty) s->clear();
        s->unlock();
      }
    }
  }

  detail::sums sums() const noexcept {
    const busy_scope busy;
    detail::sums all;
    for (const std::atomic<shard*>* list : {&shards, &spares}) {
      for (shard* s = list->load(std::memory_order_acquire); s != nullptr; s = s->next) {
        s->lock_to_read();
        all.merge(s->sums);
        s->unlock();
      }
    }
    return all;
  }

  static void merge(summary::contents& into, const shard& from) {
    into.sums.merge(from.sums);
    for (int field = 0; field < 3; ++field) {
      for (unsigned at = 0; at < chunk_count; ++at) {
        if (const chunk* counts = from.chunks[field][at]) into.add(field, at, *counts);
      }
    }
  }
};

timer_stats::timer_stats(std::string name) : shared(std::make_unique<state>()) {
  shared->name = std::move(name);
}

timer_stats::~timer_stats() = default;

const std::string& timer_stats::name() const noexcept { return shared->name; }

void timer_stats::add(const cpu_times& interval) noexcept {
  const busy_scope busy;
  shard* const own = busy.nested() ? nullptr : shared->own_shard();
  if (own == nullptr) return shared->add_to_spare(interval);
  own->lock();
  own->add(interval);
  own->unlock();
}

timer_stats::summary timer_stats::snapshot() const {
  summary all;
  shared->combine(all, false);
  return all;
}

timer_stats::summary timer_stats::take() {
  summary all;
  shared->combine(all, true);
  return all;
}

void timer_stats::reset() noexcept {
  const busy_scope busy;
  for (std::atomic<shard*>* list : {&shared->shards, &shared->spares}) {
    for (shard* s = list->load(std::memory_order_acquire); s != nullptr; s = s->next) {
      s->lock_to_read();
      s->clear();
      s->unlock();
    }
  }
}

// The single readings keep to the shards' sums, which take no memory.
std::uint64_t timer_stats::count() const noexcept { return shared->sums().count; }

std::uint64_t timer_stats::cpu_time_count() const noexcept {
  return shared->sums().cpu_time_count;
}

cpu_times timer_stats::total() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::total);
}

cpu_times timer_stats::min() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::min);
}

cpu_times timer_stats::max() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::max);
}

cpu_times timer_stats::mean() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::mean);
}

cpu_times timer_stats::stddev() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::stddev);
}

std::ostream& operator<<(std::ostream& stream, const timer_stats& stats) {
  detail::write_line(stream, stats.shared->name + ": " + stats.snapshot().line());
  return stream;
}

}  // namespace tarkel::timer
