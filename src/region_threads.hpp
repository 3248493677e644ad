// The regions' per-thread state: each thread's tree of nodes, its open regions, its
// trace ring, and the process-wide list of threads that collecting and tracing read.
#ifndef TARKEL_TIMER_SRC_REGION_THREADS_HPP
#define TARKEL_TIMER_SRC_REGION_THREADS_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "tarkel/regions.hpp"

namespace tarkel::timer::detail {

struct region_thread;

// One (thread, region path) pair. The counters are written by the owning thread alone
// and read by collectors, hence relaxed atomics; the links change only under the
// owner's mutex, and the name, the parent and the depth never change.
struct region_node {
  std::atomic<std::int64_t> exclusive_time{0};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> mismatched_ends{0};
  // The counters at the last reset, read and written under the owner's mutex only.
  std::int64_t reset_exclusive_time = 0;
  std::uint64_t reset_calls = 0;
  std::uint64_t reset_mismatched_ends = 0;

  const char* name;  // a literal's own pointer, or copied_name's
  region_node* const parent;
  region_thread* const owner;
  const std::size_t depth;  // 0 for the thread's root, which is no region
  region_node* first_child = nullptr;
  region_node* last_child = nullptr;
  region_node* next_sibling = nullptr;
  region_node* recent_child = nullptr;  // the owner's cache of its last lookup
  std::string copied_name;

  region_node(const char* literal, region_node* parent, region_thread* owner) noexcept
      : name(literal),
        parent(parent),
        owner(owner),
        depth(parent == nullptr ? 0 : parent->depth + 1) {}
};

inline std::string_view name_of(const region_node& node) noexcept {
  return node.copied_name.empty() ? std::string_view(node.name)
                                  : std::string_view(node.copied_name);
}

// One slot of a trace ring: a region's begin or end.
struct trace_slot {
  std::atomic<const region_node*> node{nullptr};
  std::atomic<bool> end{false};
  std::atomic<std::int64_t> stamp{0};
};

// A thread's ring of its last events; `written` counts every event ever written.
struct trace_ring {
  trace_ring(std::size_t capacity, std::uint32_t settings)
      : capacity(capacity),
        generation(settings & ~std::uint32_t{1}),
        slots(new (std::nothrow) trace_slot[capacity]) {}
  const std::size_t capacity;
  const std::uint32_t generation;             // of the trace it was made for
  const std::unique_ptr<trace_slot[]> slots;  // null where memory ran out
  std::atomic<std::uint64_t> written{0};
};

// A thread's regions. Made on its first region event and kept for the life of the
// process, so that the regions of an ended thread stay in every collection.
struct region_thread {
  std::mutex structure;  // held by the owner while it links a node or a ring in
  region_node root{"", nullptr, this};
  region_node* current = &root;  // the innermost open region, or the root
  region_node* floor = &root;    // the context scope's node: ends never close it
  std::size_t overflow = 0;      // regions open past the depth limit
  std::int64_t last_stamp = 0;   // the clock at the last event
  std::uint32_t settings = 0;    // the process's settings at the last event
  std::unique_ptr<trace_ring> ring;
  std::uint64_t number = 0;  // in the order threads began their regions, from 1
  region_thread* next = nullptr;
};

// The first of the list of every thread's regions, the latest first.
region_thread* first_region_thread() noexcept;

// Starts a trace of `events_per_thread` events per thread.
void start_trace(std::size_t events_per_thread) noexcept;
// The generation of the trace started last: each thread's ring is for it once the
// thread's next event has taken it in.
std::uint32_t trace_generation() noexcept;

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_REGION_THREADS_HPP
