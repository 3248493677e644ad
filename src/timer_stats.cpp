// timer_stats: a shard of exact sums and histograms per adding thread, in memory of
// its own, found through the thread's index into the statistics' table, and combined
// when read.
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stats_summary.hpp"
#include "stream_writer.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

using detail::chunk;
using detail::chunk_count;
using detail::field_count;

constexpr std::size_t block_size = std::size_t{16} * 1024;

// Memory from the system, as malloc is not safe in a signal handler; null where there
// is none.
void* map_block(std::size_t size = block_size) noexcept {
  void* const block =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// A reader's wait for adds in progress: turns given up to a holder that lost its
// processor, then sleeps, which cost no processor time while a holder waits for one.
// Each is async-signal-safe.
class backoff {
 public:
  void pause() noexcept {
    ++rounds;
    if (rounds < 64) return;
    if (rounds < 80) {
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

// Sums and the chunks of their histograms, held by one adder or one reader at a time.
// An adder never waits: it takes the shard only where it is free and no reader waits
// for it, and otherwise adds to a spare. A reader waits, and says so, so that adders
// that add without pause leave the shard to it.
struct alignas(64) shard {
  std::atomic<bool> locked{false};
  std::atomic<unsigned> readers_waiting{0};
  // Each field's last chunk, beside the lock, so that an add to a statistics among
  // many touches few cache lines: values of a region keep to a few powers of two.
  unsigned char last_at[field_count] = {};
  chunk* last_chunk[field_count] = {};
  detail::sums sums;
  chunk* chunks[field_count][chunk_count] = {};
  void* block;  // the mapping that holds the shard, null for one in the heap
  char* free_space;
  char* space_end;
  extra_block* extra_blocks = nullptr;

  shard(void* block, char* space, char* end) noexcept
      : block(block), free_space(space), space_end(end) {}

  bool try_lock() noexcept { return !locked.exchange(true, std::memory_order_acquire); }
  bool try_lock_to_add() noexcept {
    return readers_waiting.load(std::memory_order_relaxed) == 0 && try_lock();
  }
  // For the readers that keep no list of the shards they wait for.
  void lock_to_read() noexcept {
    readers_waiting.fetch_add(1, std::memory_order_relaxed);
    backoff wait;
    while (!try_lock()) wait.pause();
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
      void* const more = map_block();
      if (more == nullptr) return nullptr;
      extra_blocks = new (more) extra_block{extra_blocks};
      free_space = static_cast<char*>(more) + sizeof(extra_block);
      space_end = static_cast<char*>(more) + block_size;
    }
    chunk* const counts = new (free_space) chunk{};
    free_space += sizeof(chunk);
    return counts;
  }

  void count(int field, nanosecond_count value) noexcept {
    sums.field[field].add(value);
    const detail::bucket b = detail::bucket_of(value);
    chunk* counts = last_at[field] == b.chunk ? last_chunk[field] : nullptr;
    if (counts == nullptr) {
      counts = chunk_for(field, b.chunk);
      if (counts == nullptr) return;
      last_at[field] = static_cast<unsigned char>(b.chunk);
      last_chunk[field] = counts;
    }
    ++counts->count[b.slot];
  }

  void add(const cpu_times& interval) noexcept {
    ++sums.count;
    count(detail::wall_field, interval.wall);
    if (lacks_processor_time(interval)) return;
    ++sums.cpu_time_count;
    count(detail::user_field, interval.user);
    count(detail::system_field, interval.system);
    count(detail::cpu_field, detail::processor_time_of(interval));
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

  // Unlocked and unawaited, as in a child whose parent's holders did not come along.
  void forget_holders() noexcept {
    locked.store(false, std::memory_order_relaxed);
    readers_waiting.store(0, std::memory_order_relaxed);
  }

  void release() noexcept {
    for (extra_block* b = extra_blocks; b != nullptr;) {
      extra_block* const next = b->next;
      munmap(b, block_size);
      b = next;
    }
    if (block != nullptr) munmap(block, block_size);
  }
};

static_assert(sizeof(shard) + std::size_t{15} * 256 + 4 * sizeof(chunk) <= block_size);

// Shards start at one of 16 offsets in their blocks, in turn, so that the shards of many
// statistics that one thread adds to do not all fall into the same cache sets.
std::atomic<unsigned> shards_made{0};

shard* new_shard() noexcept {
  void* const block = map_block();
  if (block == nullptr) return nullptr;
  const unsigned colour = shards_made.fetch_add(1, std::memory_order_relaxed) % 16;
  char* const start = static_cast<char*>(block) + std::size_t{colour} * 256;
  char* const end = static_cast<char*>(block) + block_size;
  return new (start) shard(block, start + sizeof(shard), end);
}

// Each living thread's index among the threads of this copy of the library, taken at
// its first add and handed back when it ends, so that a statistics needs no more shards
// than the most threads alive at once. Through another copy a thread has an index of
// that copy's; two threads that share one shard that way only take turns at it.
constexpr unsigned page_slots = 256;
constexpr unsigned page_count = 256;
constexpr unsigned slot_count = page_slots * page_count;

std::atomic<std::uint64_t> slots_in_use[slot_count / 64];
// The index + 1, 0 before the first add. At a fixed offset from the thread pointer, so
// that a signal handler reads and writes it without a call that might take memory.
__attribute__((tls_model("initial-exec"))) thread_local unsigned this_thread_slot = 0;

void hand_back_slot(unsigned slot) noexcept {
  slots_in_use[slot / 64].fetch_and(~(std::uint64_t{1} << slot % 64),
                                    std::memory_order_release);
}

// The key whose destructor hands a thread's index back as the thread ends. Made at
// the first add without locks or memory from the heap; an add that comes while another
// thread makes it, or after it could not be made, goes to a spare.
enum class key_state : int { none, making, made, failed };
std::atomic<key_state> slot_key_state{key_state::none};
pthread_key_t slot_key;
// The key's value for a thread is the address of its index's byte here, never read.
char slot_marks[slot_count];

void slot_key_destructor(void* value) {
  hand_back_slot(static_cast<unsigned>(static_cast<char*>(value) - slot_marks));
  this_thread_slot = 0;
}

// A copy of the library that is unloaded takes its destructor away with it.
struct slot_key_deleter {
  ~slot_key_deleter() {
    if (slot_key_state.load() == key_state::made) pthread_key_delete(slot_key);
  }
} delete_slot_key_on_unload;

bool slot_key_ready() noexcept {
  key_state state = slot_key_state.load(std::memory_order_acquire);
  if (state == key_state::none &&
      slot_key_state.compare_exchange_strong(state, key_state::making)) {
    state = pthread_key_create(&slot_key, slot_key_destructor) == 0 ? key_state::made
                                                                    : key_state::failed;
    slot_key_state.store(state, std::memory_order_release);
  }
  return state == key_state::made;
}

// The calling thread's index + 1, taken at its first add; 0 where there is none free.
// pthread_setspecific takes no memory for the first keys of a process, as this one
// nearly always is.
unsigned calling_thread_slot() noexcept {
  if (this_thread_slot != 0) return this_thread_slot;
  if (!slot_key_ready()) return 0;
  for (unsigned word = 0; word < slot_count / 64; ++word) {
    std::uint64_t used = slots_in_use[word].load(std::memory_order_relaxed);
    while (~used != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(~used));
      if (!slots_in_use[word].compare_exchange_weak(used, used | std::uint64_t{1} << bit,
                                                    std::memory_order_acquire)) {
        continue;
      }
      const unsigned slot = word * 64 + bit + 1;
      if (pthread_setspecific(slot_key, &slot_marks[slot - 1]) != 0) {
        hand_back_slot(slot - 1);
        return 0;
      }
      return this_thread_slot = slot;
    }
  }
  return 0;
}

// In a child, only the forking thread came along.
void keep_only_calling_threads_slot() noexcept {
  for (std::atomic<std::uint64_t>& word : slots_in_use) word.store(0);
  if (this_thread_slot != 0) {
    const unsigned slot = this_thread_slot - 1;
    slots_in_use[slot / 64].store(std::uint64_t{1} << slot % 64);
  }
}

struct shard_page {
  std::atomic<shard*> shards[page_slots];
};

constexpr unsigned spare_count = 64;

// A statistics as this copy's list of them knows it.
struct registered {
  registered* previous = nullptr;
  registered* next = nullptr;
  // Unlocks and unawaits every shard, in a child whose parent's holders stayed behind.
  void (*forget_holders)(registered&) noexcept = nullptr;
};

}  // namespace

struct timer_stats::state : registered {
  std::string name;
  // Read by every adder; written once per page and per thread index. The first page,
  // that of the first 256 threads, is the statistics' own, one cache line nearer.
  alignas(64) shard_page first_page = {};
  std::atomic<shard_page*> later_pages[page_count - 1] = {};
  // For adds whose own shard is held or could not be made; made when first needed.
  std::atomic<shard*> spares[spare_count] = {};
  // Made with the statistics, for adds that find no memory or every spare held. Two,
  // so that a signal handler's add does not wait for the add it interrupted.
  shard reserves[2] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};

  explicit state(std::string name) : name(std::move(name)) {
    forget_holders = [](registered& self) noexcept {
      static_cast<state&>(self).for_each_shard([](shard& s) { s.forget_holders(); });
    };
  }
  state(const state&) = delete;
  state& operator=(const state&) = delete;

  ~state() {
    for_each_shard([](shard& s) { s.release(); });
    for (std::atomic<shard_page*>& page : later_pages) {
      if (shard_page* const p = page.load()) munmap(p, sizeof(shard_page));
    }
  }

  template <typename Visit>
  void for_each_shard(Visit visit) const {
    const auto visit_page = [&](const shard_page& p) {
      for (const std::atomic<shard*>& entry : p.shards) {
        if (shard* const s = entry.load(std::memory_order_acquire)) visit(*s);
      }
    };
    visit_page(first_page);
    for (const std::atomic<shard_page*>& page : later_pages) {
      if (const shard_page* const p = page.load(std::memory_order_acquire))
        visit_page(*p);
    }
    for (const std::atomic<shard*>& entry : spares) {
      if (shard* const s = entry.load(std::memory_order_acquire)) visit(*s);
    }
    for (const shard& reserve : reserves) visit(const_cast<shard&>(reserve));
  }

  // The calling thread's shard, made on its first add; null where memory ran out.
  shard* own_shard() noexcept {
    const unsigned slot = calling_thread_slot();
    if (slot == 0) return nullptr;
    const unsigned index = slot - 1;
    shard_page* page = &first_page;
    if (index >= page_slots) {
      std::atomic<shard_page*>& page_entry = later_pages[index / page_slots - 1];
      page = page_entry.load(std::memory_order_acquire);
      if (page == nullptr && (page = made(page_entry)) == nullptr) return nullptr;
    }
    std::atomic<shard*>& entry = page->shards[index % page_slots];
    shard* const own = entry.load(std::memory_order_acquire);
    return own != nullptr ? own : made(entry);
  }

  // Maps what `entry` points to and installs it, or takes the one another thread
  // installed first.
  static shard_page* made(std::atomic<shard_page*>& entry) noexcept {
    void* const block = map_block(sizeof(shard_page));
    if (block == nullptr) return nullptr;
    shard_page* const page = new (block) shard_page{};
    shard_page* installed = nullptr;
    if (entry.compare_exchange_strong(installed, page, std::memory_order_acq_rel)) {
      return page;
    }
    munmap(block, sizeof(shard_page));
    return installed;
  }
  static shard* made(std::atomic<shard*>& entry) noexcept {
    shard* const fresh = new_shard();
    if (fresh == nullptr) return nullptr;
    shard* installed = nullptr;
    if (entry.compare_exchange_strong(installed, fresh, std::memory_order_acq_rel)) {
      return fresh;
    }
    fresh->release();
    return installed;
  }

  // For an add that must not wait: the first spare free, or a new one; where memory
  // or spares run out, a reserve, whose holder is only ever an add or a reading.
  void add_to_spare(const cpu_times& interval) noexcept {
    for (std::atomic<shard*>& entry : spares) {
      shard* s = entry.load(std::memory_order_acquire);
      if (s == nullptr && (s = made(entry)) == nullptr) break;
      if (!s->try_lock_to_add()) continue;
      s->add(interval);
      s->unlock();
      return;
    }
    for (backoff wait;; wait.pause()) {
      for (shard& reserve : reserves) {
        if (!reserve.try_lock()) continue;
        reserve.add(interval);
        reserve.unlock();
        return;
      }
    }
  }

  // Every shard that a reading combines, listed before the reading takes any of them.
  std::vector<shard*> all_shards() const {
    std::vector<shard*> all;
    for_each_shard([&](shard& s) { all.push_back(&s); });
    return all;
  }

  // Applies `visit` to each shard of `pending` while holding it: the free ones first,
  // then the held ones as their adds end, waiting for all of them together.
  template <typename Visit>
  static void hold_each(std::vector<shard*>& pending, Visit visit) noexcept {
    for (shard*& s : pending) {
      if (s->try_lock()) {
        visit(*s);
        s->unlock();
        s = nullptr;
      } else {
        s->readers_waiting.fetch_add(1, std::memory_order_relaxed);
      }
    }
    for (backoff wait;; wait.pause()) {
      bool left = false;
      for (shard*& s : pending) {
        if (s == nullptr) continue;
        if (!s->try_lock()) {
          left = true;
          continue;
        }
        visit(*s);
        s->unlock();
        s->readers_waiting.fetch_sub(1, std::memory_order_relaxed);
        s = nullptr;
      }
      if (!left) return;
    }
  }

  // Adds a shard into `into`, whose chunks are all made, so that it takes no memory.
  static void merge(summary::contents& into, const shard& from) noexcept {
    into.sums.merge(from.sums);
    for (int field = 0; field < field_count; ++field) {
      for (unsigned at = 0; at < chunk_count; ++at) {
        if (const chunk* counts = from.chunks[field][at])
          into.add_made(field, at, *counts);
      }
    }
  }

  // A summary of every shard, emptying each where `empty` is set. Takes all the memory
  // it needs before it holds any shard, so that a failure leaves every shard as it was.
  summary combine(bool empty) const {
    summary all;
    all.held = std::make_unique<summary::contents>();
    all.held->make_every_chunk();
    std::vector<shard*> pending = all_shards();
    hold_each(pending, [&](shard& s) {
      merge(*all.held, s);
      if (empty) s.clear();
    });
    all.held->drop_empty_chunks();
    return all;
  }

  detail::sums sums() const noexcept {
    detail::sums all;
    for_each_shard([&](shard& s) {
      s.lock_to_read();
      all.merge(s.sums);
      s.unlock();
    });
    return all;
  }
};

namespace {

// This copy's statistics, so that a child of fork() finds every shard whose holder
// stayed behind; and those in static storage that were destroyed, whose memory stays.
// Plain data, made before any code runs and never destroyed: statistics in static
// storage may be destroyed after it would be.
struct registry {
  pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
  registered* live = nullptr;
  registered* destroyed = nullptr;
};
registry this_copy;

class registry_lock {
 public:
  registry_lock() noexcept { pthread_mutex_lock(&this_copy.guard); }
  ~registry_lock() { pthread_mutex_unlock(&this_copy.guard); }
  registry_lock(const registry_lock&) = delete;
  registry_lock& operator=(const registry_lock&) = delete;
};

void forget_holders(registered* list) noexcept {
  for (registered* s = list; s != nullptr; s = s->next) s->forget_holders(*s);
}

// Registers, once, what keeps the list whole over fork().
void watch_forks() {
  static const bool watched = [] {
    pthread_atfork([] { pthread_mutex_lock(&this_copy.guard); },
                   [] { pthread_mutex_unlock(&this_copy.guard); },
                   [] {
                     forget_holders(this_copy.live);
                     forget_holders(this_copy.destroyed);
                     keep_only_calling_threads_slot();
                     pthread_mutex_unlock(&this_copy.guard);
                   });
    return true;
  }();
  static_cast<void>(watched);
}

// Whether `object` lies in the static storage of the program or of a loaded library:
// in a writable segment that one of them loaded.
bool in_static_storage(const void* object) noexcept {
  struct search {
    std::uintptr_t address;
    bool found;
  } sought{reinterpret_cast<std::uintptr_t>(object), false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (s.address >= start && s.address - start < segment.p_memsz) {
            s.found = true;
            return 1;
          }
        }
        return 0;
      },
      &sought);
  return sought.found;
}

void unlink(registered*& list, registered* s) noexcept {
  if (s->previous != nullptr) s->previous->next = s->next;
  if (s->next != nullptr) s->next->previous = s->previous;
  if (list == s) list = s->next;
  s->previous = s->next = nullptr;
}

void push(registered*& list, registered* s) noexcept {
  s->next = list;
  if (list != nullptr) list->previous = s;
  list = s;
}

}  // namespace

timer_stats::timer_stats(std::string name) : shared(new state(std::move(name))) {
  watch_forks();
  const registry_lock lock;
  push(this_copy.live, shared);
}

// A statistics in static storage keeps its memory: a thread may still add while the
// program exits, after static storage is destroyed.
timer_stats::~timer_stats() {
  const bool kept = in_static_storage(this);
  {
    const registry_lock lock;
    unlink(this_copy.live, shared);
    if (kept) push(this_copy.destroyed, shared);
  }
  if (!kept) delete shared;
}

const std::string& timer_stats::name() const noexcept { return shared->name; }

void timer_stats::add(const cpu_times& interval) noexcept {
  shard* const own = shared->own_shard();
  if (own == nullptr || !own->try_lock_to_add()) return shared->add_to_spare(interval);
  own->add(interval);
  own->unlock();
}

timer_stats::summary timer_stats::snapshot() const { return shared->combine(false); }

timer_stats::summary timer_stats::take() { return shared->combine(true); }

void timer_stats::reset() noexcept {
  shared->for_each_shard([](shard& s) {
    s.lock_to_read();
    s.clear();
    s.unlock();
  });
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

fieldwise_cpu_times timer_stats::min() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::min);
}

fieldwise_cpu_times timer_stats::max() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::max);
}

cpu_times timer_stats::mean() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::mean);
}

fieldwise_cpu_times timer_stats::stddev() const noexcept {
  const detail::sums all = shared->sums();
  return detail::statistic_of(&all, detail::statistic::stddev);
}

std::ostream& operator<<(std::ostream& stream, const timer_stats& stats) {
  detail::write_line(stream, stats.shared->name + ": " + stats.snapshot().line());
  return stream;
}

}  // namespace tarkel::timer
