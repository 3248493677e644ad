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
  std::unique_ptr<detail::chunk> chunks[3][detail::chunk_count];

  void add(int field, unsigned at, const detail::chunk& counts) {
    std::unique_ptr<detail::chunk>& own = chunks[field][at];
    if (!own) {
      own = std::make_unique<detail::chunk>(counts);
      return;
    }
    for (unsigned slot = 0; slot < detail::sub_buckets; ++slot)
      own->count[slot] += counts.count[slot];
  }
};

namespace detail {

enum class statistic { total, min, max, mean, stddev, sample_stddev };

// A statistic of each field of `all`, null for no intervals.
cpu_times statistic_of(const sums* all, statistic which) noexcept;

}  // namespace detail

}  // namespace tarkel::timer

#endif  // TARKEL_TIMER_SRC_STATS_SUMMARY_HPP
