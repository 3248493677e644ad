// What a timer_stats::summary holds: the exact sums and a sparse histogram per field.
#ifndef TARKEL_TIMER_SRC_STATS_SUMMARY_HPP
#define TARKEL_TIMER_SRC_STATS_SUMMARY_HPP

#include <memory>
#include <string>

#include "stats_numbers.hpp"
#include "tarkel/timer_stats.hpp"

namespace tarkel::timer {

struct timer_stats::summary::contents {
  detail::sums sums;
  // A power of two's buckets, made when one of its values is first counted.
  std::unique_ptr<detail::chunk> chunks[detail::field_count][detail::chunk_count];

  void add(int field, unsigned at, const detail::chunk& counts) {
    std::unique_ptr<detail::chunk>& own = chunks[field][at];
    if (!own) {
      own = std::make_unique<detail::chunk>(counts);
      return;
    }
    add_to(*own, counts);
  }

  // Adds into a chunk that is already made; false where it is not.
  bool add_made(int field, unsigned at, const detail::chunk& counts) noexcept {
    detail::chunk* const own = chunks[field][at].get();
    if (own == nullptr) return false;
    add_to(*own, counts);
    return true;
  }

  // Makes every chunk, so that a merge after it takes no memory.
  void make_every_chunk() {
    for (auto& field : chunks) {
      for (std::unique_ptr<detail::chunk>& own : field) {
        if (!own) own = std::make_unique<detail::chunk>();
      }
    }
  }

  // Lets go of the chunks that count nothing.
  void drop_empty_chunks() noexcept {
    for (auto& field : chunks) {
      for (std::unique_ptr<detail::chunk>& own : field) {
        if (own && is_empty(*own)) own.reset();
      }
    }
  }

 private:
  static void add_to(detail::chunk& into, const detail::chunk& counts) noexcept {
    for (unsigned slot = 0; slot < detail::sub_buckets; ++slot)
      into.count[slot] += counts.count[slot];
  }
  static bool is_empty(const detail::chunk& counts) noexcept {
    for (const std::uint64_t count : counts.count) {
      if (count != 0) return false;
    }
    return true;
  }
};

namespace detail {

enum class statistic { total, min, max, mean, stddev, sample_stddev };

// A statistic of each field of `all`, null for no intervals.
fieldwise_cpu_times statistic_of(const sums* all, statistic which) noexcept;

}  // namespace detail

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_SRC_STATS_SUMMARY_HPP
