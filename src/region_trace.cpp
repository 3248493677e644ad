// The regions' trace: each thread's ring read without stopping it, written as Chrome's
// trace event format.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "region_json.hpp"
#include "region_threads.hpp"
#include "stream_writer.hpp"
#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace {

struct trace_event {
  const detail::region_node* node;
  bool end;
  std::int64_t stamp;
};

// The events of `ring` that no later write can have overwritten while they were read:
// the owner writes a slot before it counts it, so the slot after the last counted one
// may be half written.
std::vector<trace_event> read_ring(const detail::trace_ring& ring) {
  const std::uint64_t before = ring.written.load(std::memory_order_acquire);
  const std::uint64_t first = before > ring.capacity ? before - ring.capacity : 0;
  std::vector<trace_event> events;
  // Acquire loads of the owner's release stores: a slot written again while read makes
  // the count read after it cover the write.
  for (std::uint64_t at = first; at < before; ++at) {
    const detail::trace_slot& slot =
        ring.slots[static_cast<std::size_t>(at % ring.capacity)];
    events.push_back({slot.node.load(std::memory_order_acquire),
                      slot.end.load(std::memory_order_acquire),
                      slot.stamp.load(std::memory_order_acquire)});
  }
  const std::uint64_t after = ring.written.load(std::memory_order_relaxed);
  const std::uint64_t unchanged_from =
      after + 1 > ring.capacity ? after + 1 - ring.capacity : 0;
  const std::uint64_t changed =
      unchanged_from > first
          ? std::min<std::uint64_t>(unchanged_from - first, events.size())
          : 0;
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(changed));
  return events;
}

// Appends one thread's events, an end without its begin left out.
void append_thread(std::string& text, const std::vector<trace_event>& events,
                   std::uint64_t thread, const std::string& process) {
  std::size_t open = 0;
  for (const trace_event& event : events) {
    if (event.end && open == 0) continue;
    open = event.end ? open - 1 : open + 1;
    if (text.back() != '[') text += ',';
    text += "{\"name\":";
    detail::append_json_string(text, detail::name_of(*event.node));
    text += event.end ? ",\"ph\":\"E\",\"ts\":" : ",\"ph\":\"B\",\"ts\":";
    const std::int64_t stamp = event.stamp;
    text += std::to_string(stamp / 1000) + '.' +
            std::to_string(1000 + (stamp % 1000 + 1000) % 1000).substr(1);
    text += ",\"pid\":" + process + ",\"tid\":" + std::to_string(thread) + '}';
  }
}

}  // namespace

void start_region_trace(std::uint32_t events_per_thread) noexcept {
  detail::start_trace(events_per_thread);
}

void write_region_trace(std::ostream& stream) {
  const std::uint32_t generation = detail::trace_generation();
  const std::string process = std::to_string(::getpid());
  std::string text = "{\"traceEvents\":[";
  for (detail::region_thread* thread = detail::first_region_thread(); thread != nullptr;
       thread = thread->next) {
    std::vector<trace_event> events;
    {
      const std::lock_guard<std::mutex> lock(thread->structure);
      const detail::trace_ring* const ring = thread->ring.get();
      if (ring == nullptr || ring->generation != generation) continue;
      events = read_ring(*ring);
    }
    append_thread(text, events, thread->number, process);
  }
  text += "],\"displayTimeUnit\":\"ns\"}\n";
  detail::write_line(stream, text);
}

}  // namespace tarkel::timer
