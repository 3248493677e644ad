// Regions: each thread's tree, entered and left without a lock, and the collection
// and reset of every thread's trees.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "region_threads.hpp"
#include "region_tree.hpp"
#include "tarkel/chrono.hpp"
#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace detail {

std::atomic<bool> regions_enabled{true};

namespace {

// The settings each thread compares with its own at every event: the clock in the
// lowest bit, and above it a count of the traces started.
constexpr std::uint32_t thread_cpu_clock_bit = 1;
constexpr std::uint32_t trace_started = 2;
constexpr std::uint32_t unset_settings = ~std::uint32_t{0};
std::atomic<std::uint32_t> process_settings{0};
std::atomic<std::size_t> trace_capacity{0};

std::atomic<region_thread*> region_threads{nullptr};
std::atomic<std::uint64_t> region_thread_count{0};

// At a fixed offset from the thread pointer: reading it costs one instruction.
__attribute__((tls_model("initial-exec"))) thread_local region_thread* this_thread =
    nullptr;

// The owner alone writes its counters, so a load and a store do without a locked add.
template <typename Number>
void add_to(std::atomic<Number>& counter, Number amount) noexcept {
  counter.store(counter.load(std::memory_order_relaxed) + amount,
                std::memory_order_relaxed);
}

std::int64_t read_clock(const region_thread& thread, std::uint32_t settings) noexcept {
  if ((settings & thread_cpu_clock_bit) == 0) {
    return tarkel::chrono::steady_clock::now().time_since_epoch().count();
  }
  timespec now{};
  // A failed read counts no time.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return thread.last_stamp;
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Takes the process's settings in at an event; returns false where the clock changed,
// as the time since the last event then has no measure.
bool take_settings(region_thread& thread) noexcept {
  const std::uint32_t settings = process_settings.load(std::memory_order_acquire);
  const bool clock_changed = thread.settings == unset_settings ||
                             ((thread.settings ^ settings) & thread_cpu_clock_bit) != 0;
  if (thread.settings == unset_settings ||
      (thread.settings ^ settings) >= trace_started) {
    const std::size_t capacity = trace_capacity.load(std::memory_order_relaxed);
    trace_ring* ring =
        capacity == 0 ? nullptr : new (std::nothrow) trace_ring(capacity, settings);
    if (ring != nullptr && ring->slots == nullptr) {
      delete ring;
      ring = nullptr;
    }
    const std::lock_guard<std::mutex> lock(thread.structure);
    thread.ring.reset(ring);
  }
  thread.settings = settings;
  if (clock_changed) thread.last_stamp = read_clock(thread, settings);
  return !clock_changed;
}

// Gives the time since the thread's last event to its innermost open region.
void take_time(region_thread& thread) noexcept {
  if (process_settings.load(std::memory_order_relaxed) != thread.settings &&
      !take_settings(thread)) {
    return;
  }
  const std::int64_t now = read_clock(thread, thread.settings);
  add_to(thread.current->exclusive_time, now - thread.last_stamp);
  thread.last_stamp = now;
}

void trace(region_thread& thread, const region_node& node, bool end) noexcept {
  trace_ring* const ring = thread.ring.get();
  if (ring == nullptr) return;
  const std::uint64_t written = ring->written.load(std::memory_order_relaxed);
  trace_slot& slot = ring->slots[static_cast<std::size_t>(written % ring->capacity)];
  // Release stores: a reader that sees one of them sees the count of the events before
  // it too, so that it knows which slots were written again while it read them.
  slot.node.store(&node, std::memory_order_release);
  slot.end.store(end, std::memory_order_release);
  slot.stamp.store(thread.last_stamp, std::memory_order_release);
  ring->written.store(written + 1, std::memory_order_release);
}

// A child made by fork() has only the thread that forked: a lock that another thread
// held in the parent has no holder left, and is made afresh. The trees stay whole, as
// their owners link a node in with its fields already written.
void unlock_in_child() noexcept {
  for (region_thread* thread = region_threads.load(std::memory_order_relaxed);
       thread != nullptr; thread = thread->next) {
    new (&thread->structure) std::mutex;
  }
}

region_thread* adopt_thread() noexcept {
  static const bool fork_handled =
      ::pthread_atfork(nullptr, nullptr, unlock_in_child) == 0;
  static_cast<void>(fork_handled);
  region_thread* const thread = new (std::nothrow) region_thread;
  if (thread == nullptr) return nullptr;
  thread->settings = unset_settings;
  thread->number = region_thread_count.fetch_add(1, std::memory_order_relaxed) + 1;
  thread->next = region_threads.load(std::memory_order_relaxed);
  while (!region_threads.compare_exchange_weak(
      thread->next, thread, std::memory_order_release, std::memory_order_relaxed)) {
  }
  this_thread = thread;
  return thread;
}

region_thread* own_thread() noexcept {
  return this_thread != nullptr ? this_thread : adopt_thread();
}

// A new child of `parent` named `permanent` where that is not null, otherwise a copy of
// `name`; null where memory runs out.
region_node* add_child(region_thread& thread, region_node& parent, const char* permanent,
                       std::string_view name) noexcept {
  region_node* const child = new (std::nothrow) region_node(permanent, &parent, &thread);
  if (child == nullptr) return nullptr;
  if (permanent == nullptr) {
    try {
      child->copied_name.assign(name);
    } catch (...) {
      delete child;
      return nullptr;
    }
    child->name = child->copied_name.c_str();
  }
  const std::lock_guard<std::mutex> lock(thread.structure);
  (parent.last_child != nullptr ? parent.last_child->next_sibling : parent.first_child) =
      child;
  parent.last_child = child;
  return child;
}

// The child of `parent` of this name, found by the permanent pointer first, made where
// there is none.
region_node* child_named(region_thread& thread, region_node& parent,
                         const char* permanent, std::string_view name) noexcept {
  if (permanent != nullptr) {
    for (region_node* child = parent.first_child; child; child = child->next_sibling) {
      if (child->name == permanent) return child;
    }
  }
  for (region_node* child = parent.first_child; child; child = child->next_sibling) {
    if (name_of(*child) == name) return child;
  }
  return add_child(thread, parent, permanent, name);
}

region_node* enter(region_thread& thread, const char* permanent,
                   std::string_view name) noexcept {
  take_time(thread);
  region_node& parent = *thread.current;
  region_node* child = nullptr;
  if (thread.overflow == 0 && parent.depth < region_depth_limit) {
    child = parent.recent_child;
    if (child == nullptr ||
        (permanent != nullptr ? child->name != permanent : name_of(*child) != name)) {
      child = child_named(thread, parent, permanent, name);
    }
  }
  if (child == nullptr) {
    ++thread.overflow;
    return &parent;
  }
  parent.recent_child = child;
  add_to(child->calls, std::uint64_t{1});
  thread.current = child;
  trace(thread, *child, false);
  return child;
}

void count_mismatch(region_thread& thread) noexcept {
  add_to(thread.current->mismatched_ends, std::uint64_t{1});
}

// Closes the open regions from the innermost one to `outermost`.
void close_to(region_thread& thread, region_node& outermost) noexcept {
  region_node* closing = thread.current;
  while (closing != &outermost) {
    trace(thread, *closing, true);
    closing = closing->parent;
  }
  trace(thread, outermost, true);
  thread.current = outermost.parent;
  thread.overflow = 0;
}

// The innermost open region that `matches`, or null.
template <typename Predicate>
region_node* open_region(const region_thread& thread, Predicate matches) noexcept {
  for (region_node* open = thread.current; open != thread.floor; open = open->parent) {
    if (matches(*open)) return open;
  }
  return nullptr;
}

// The node of `context`'s path in this thread's tree, made where it is missing.
region_node* node_of_path(region_thread& thread, region_node& context) noexcept {
  region_node* path[region_depth_limit];
  std::size_t length = 0;
  for (region_node* at = &context; at->parent != nullptr; at = at->parent) {
    path[length++] = at;
  }
  region_node* at = &thread.root;
  while (length > 0) {
    // Nodes live as long as the process, so another thread's name stays valid.
    const region_node& step = *path[--length];
    region_node* const child = child_named(thread, *at, step.name, name_of(step));
    if (child == nullptr) break;
    at = child;
  }
  return at;
}

// Every node of the thread's tree, the root first, then depth-first.
template <typename Visit>
void visit_depth_first(region_node& root, Visit visit) {
  std::vector<region_node*> pending{&root};
  while (!pending.empty()) {
    region_node* const node = pending.back();
    pending.pop_back();
    visit(*node);
    const std::size_t first = pending.size();
    for (region_node* child = node->first_child; child; child = child->next_sibling) {
      pending.push_back(child);
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

// One node's counters since the reset, as a collector reads them.
struct node_reading {
  const region_node* node;
  std::int64_t exclusive;
  std::uint64_t calls;
  std::uint64_t mismatched_ends;
};

std::vector<node_reading> read_thread(region_thread& thread) {
  std::vector<node_reading> readings;
  const std::lock_guard<std::mutex> lock(thread.structure);
  visit_depth_first(thread.root, [&readings](region_node& node) {
    readings.push_back(
        {&node,
         node.exclusive_time.load(std::memory_order_relaxed) - node.reset_exclusive_time,
         node.calls.load(std::memory_order_relaxed) - node.reset_calls,
         node.mismatched_ends.load(std::memory_order_relaxed) -
             node.reset_mismatched_ends});
  });
  return readings;
}

// Adds one thread's readings, the root first, to `tree`: the regions that counted
// anything, with their inclusive times.
void add_thread(const std::vector<node_reading>& readings, region_tree& tree) {
  std::vector<std::int64_t> inclusive(readings.size());
  std::vector<bool> active(readings.size());
  std::vector<std::int64_t> child_time(region_depth_limit + 2);
  std::vector<bool> child_active(region_depth_limit + 2);
  for (std::size_t at = readings.size(); at-- > 0;) {
    const node_reading& reading = readings[at];
    const std::size_t depth = reading.node->depth;
    inclusive[at] = reading.exclusive + child_time[depth + 1];
    active[at] = reading.calls != 0 || reading.exclusive != 0 ||
                 reading.mismatched_ends != 0 || child_active[depth + 1];
    child_time[depth + 1] = 0;
    child_active[depth + 1] = false;
    child_time[depth] += inclusive[at];
    child_active[depth] = child_active[depth] || active[at];
  }
  tree.begin_source();
  tree.add_mismatched_outside(readings.front().mismatched_ends);
  for (std::size_t at = 1; at < readings.size(); ++at) {
    if (!active[at]) continue;
    const node_reading& reading = readings[at];
    region_report::row row;
    row.name = name_of(*reading.node);
    row.depth = reading.node->depth - 1;
    row.calls = reading.calls;
    row.inclusive = std::chrono::nanoseconds(inclusive[at]);
    row.exclusive = std::chrono::nanoseconds(reading.exclusive);
    row.threads = row.calls != 0 || inclusive[at] != 0 ? 1 : 0;
    if (row.threads != 0) row.thread_min = row.thread_max = row.inclusive;
    row.mismatched_ends = reading.mismatched_ends;
    tree.add(row);
  }
}

}  // namespace

region_thread* first_region_thread() noexcept {
  return region_threads.load(std::memory_order_acquire);
}

region_node* enter_region(const char* literal_name) noexcept {
  region_thread* const thread = own_thread();
  if (thread == nullptr) return nullptr;
  return enter(*thread, literal_name, literal_name);
}

region_node* enter_copied_region(std::string_view name) noexcept {
  region_thread* const thread = own_thread();
  if (thread == nullptr) return nullptr;
  return enter(*thread, nullptr, name);
}

void exit_region(region_node* entered) noexcept {
  region_thread* const thread = own_thread();
  if (thread == nullptr) return;
  take_time(*thread);
  if (entered == thread->current && thread->overflow != 0) {
    --thread->overflow;
    return;
  }
  if (entered == thread->current && entered != thread->floor) {
    close_to(*thread, *entered);
    return;
  }
  count_mismatch(*thread);
  if (entered->owner != thread) return;
  if (open_region(*thread,
                  [entered](const region_node& open) { return &open == entered; })) {
    close_to(*thread, *entered);
  }
}

void start_trace(std::size_t events_per_thread) noexcept {
  trace_capacity.store(events_per_thread, std::memory_order_relaxed);
  process_settings.fetch_add(trace_started, std::memory_order_release);
}

std::uint32_t trace_generation() noexcept {
  return process_settings.load(std::memory_order_acquire) & ~thread_cpu_clock_bit;
}

}  // namespace detail

using detail::region_node;
using detail::region_thread;

void region_end(std::string_view name) noexcept {
  region_thread* const thread = detail::own_thread();
  if (thread == nullptr) return;
  detail::take_time(*thread);
  const bool counts = detail::regions_enabled.load(std::memory_order_relaxed);
  if (thread->overflow != 0) {
    --thread->overflow;
    return;
  }
  region_node* const named = detail::open_region(
      *thread, [name](const region_node& open) { return detail::name_of(open) == name; });
  if (named != thread->current && counts) detail::count_mismatch(*thread);
  if (named != nullptr) detail::close_to(*thread, *named);
}

region_context current_region_context() noexcept {
  region_thread* const thread = detail::this_thread;
  if (thread == nullptr || thread->current == &thread->root) return {};
  return region_context(thread->current);
}

region_context_scope::region_context_scope(region_context parent) noexcept {
  if (parent.node == nullptr) return;
  region_thread* const thread = detail::own_thread();
  if (thread == nullptr) return;
  detail::take_time(*thread);
  saved_current = thread->current;
  saved_floor = thread->floor;
  saved_overflow = thread->overflow;
  thread->current = thread->floor = detail::node_of_path(*thread, *parent.node);
  thread->overflow = 0;
}

region_context_scope::~region_context_scope() {
  region_thread* const thread = detail::this_thread;
  if (saved_current == nullptr || saved_current->owner != thread) return;
  detail::take_time(*thread);
  if (thread->current != thread->floor || thread->overflow != 0) {
    detail::count_mismatch(*thread);
  }
  thread->current = saved_current;
  thread->floor = saved_floor;
  thread->overflow = saved_overflow;
}

region_report collect_regions() {
  // In the order the threads began, so that siblings come in the order first entered.
  std::vector<region_thread*> threads;
  for (region_thread* thread = detail::first_region_thread(); thread != nullptr;
       thread = thread->next) {
    threads.push_back(thread);
  }
  detail::region_tree tree;
  for (auto thread = threads.rbegin(); thread != threads.rend(); ++thread) {
    detail::add_thread(detail::read_thread(**thread), tree);
  }
  return tree.finish();
}

void reset_regions() noexcept {
  for (region_thread* thread = detail::first_region_thread(); thread != nullptr;
       thread = thread->next) {
    const std::lock_guard<std::mutex> lock(thread->structure);
    // Without allocating: each node's children are linked, and so is its parent.
    for (region_node* node = &thread->root; node != nullptr;) {
      node->reset_exclusive_time = node->exclusive_time.load(std::memory_order_relaxed);
      node->reset_calls = node->calls.load(std::memory_order_relaxed);
      node->reset_mismatched_ends = node->mismatched_ends.load(std::memory_order_relaxed);
      if (node->first_child != nullptr) {
        node = node->first_child;
        continue;
      }
      while (node != nullptr && node->next_sibling == nullptr) node = node->parent;
      if (node != nullptr) node = node->next_sibling;
    }
  }
}

void set_regions_enabled(bool enabled) noexcept {
  detail::regions_enabled.store(enabled, std::memory_order_relaxed);
}

void set_region_clock(region_clock clock) noexcept {
  if (clock == region_clock::thread_cpu) {
    detail::process_settings.fetch_or(detail::thread_cpu_clock_bit,
                                      std::memory_order_relaxed);
  } else {
    detail::process_settings.fetch_and(~detail::thread_cpu_clock_bit,
                                       std::memory_order_relaxed);
  }
}

}  // namespace tarkel::timer
