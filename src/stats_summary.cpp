// timer_stats::summary: statistics and percentiles of one reading, and its line.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "stats_summary.hpp"
#include "stream_writer.hpp"
#include "tarkel/timer_stats.hpp"

namespace tarkel::timer {
namespace {

using detail::bucket;
using detail::chunk_count;
using detail::cpu_field;
using detail::field_sums;
using detail::sub_buckets;
using detail::system_field;
using detail::user_field;
using detail::wall_field;

// `statistic(field_index, field, count)` of each of the three fields, where the field
// has values; otherwise what stands for a statistic of none.
template <typename Statistic>
fieldwise_cpu_times each_field(const detail::sums* all, Statistic statistic) {
  // Without intervals the wall time is 0, but the processor times are unavailable, so that they
  // are not taken for measured zeros.
  if (all == nullptr || all->count == 0) return {{0, unavailable, unavailable}};
  const nanosecond_count wall_value =
      statistic(wall_field, all->field[wall_field], all->count);
  // Intervals without processor time still count for the wall time, so the two kinds have separate
  // counts. With 10 intervals, 4 of them with processor time, the wall mean divides by 10 and the
  // user mean by 4.
  if (all->cpu_time_count == 0) return {{wall_value, unavailable, unavailable}};
  return {{wall_value, statistic(user_field, all->field[user_field], all->cpu_time_count),
           statistic(system_field, all->field[system_field], all->cpu_time_count)}};
}

// `statistic(field_index, field, count)` of the processor time, -1 ns without any.
template <typename Statistic>
std::chrono::nanoseconds processor_time(const detail::sums* all, Statistic statistic) {
  if (all == nullptr || all->cpu_time_count == 0) return std::chrono::nanoseconds(-1);
  return std::chrono::nanoseconds(
      statistic(cpu_field, all->field[cpu_field], all->cpu_time_count));
}

// The total and the extremes are read as they stand in the sums; the mean and the deviations are
// worked out from them, and need the count that belongs to this field.
nanosecond_count statistic_of(const field_sums& f, std::uint64_t count,
                              detail::statistic which) {
  switch (which) {
    case detail::statistic::total:
      return f.total();
    case detail::statistic::min:
      return f.min;
    case detail::statistic::max:
      return f.max;
    case detail::statistic::mean:
      return f.mean(count);
    case detail::statistic::stddev:
      return f.stddev(count);
    case detail::statistic::sample_stddev:
      return f.sample_stddev(count);
  }
  return 0;
}

using field_chunks = std::unique_ptr<detail::chunk>[chunk_count];

// The rank-th smallest of a field's `count` values, 1 <= rank <= count.
nanosecond_count ranked(const field_sums& sums, const field_chunks& chunks,
                        std::uint64_t rank, std::uint64_t count) {
  // The extremes are kept exactly, so the first and last ranks need no histogram.
  if (rank <= 1) return sums.min;
  if (rank >= count) return sums.max;
  // Chunks and slots are walked in rising order of value, adding up counts until they reach the
  // rank. With 3 values in slot 5 of chunk 0 and 4 in slot 9, rank 4 passes slot 5 at 3 and stops
  // at slot 9, where the count is 7.
  std::uint64_t below = 0;
  for (unsigned at = 0; at < chunk_count; ++at) {
    const detail::chunk* counts = chunks[at].get();
    if (counts == nullptr) continue;
    for (unsigned slot = 0; slot < sub_buckets; ++slot) {
      below += counts->count[slot];
      if (below < rank) continue;
      const nanosecond_count middle = detail::middle_of(bucket{at, slot});
      // A bucket's middle can lie outside the values really seen. 1000 and 1001 share the bucket
      // from 1000 to 1007, whose middle is 1003; the result is held to the maximum, 1001. Negative
      // values, counted as 0, are likewise brought back into the range.
      return std::min(std::max(middle, sums.min), sums.max);
    }
  }
  return sums.max;  // only where memory for the histogram ran out
}

// The nearest rank: ceil(q n / 100), at least 1.
std::uint64_t rank_of(double q, std::uint64_t count) {
  // A q above 100 is taken as 100; one below 0, or not a number, fails both comparisons and
  // becomes 0.
  const long double share = q > 100 ? 100.0L : q > 0 ? static_cast<long double>(q) : 0;
  // For q = 99 and 250 values the share is 247.5, so the rank is 248.
  const long double rank = std::ceil(share * static_cast<long double>(count) / 100);
  // Compared before the conversion, as a count near 2^64 may round up to a value that does not fit
  // in 64 bits.
  if (rank >= static_cast<long double>(count)) return count;
  return rank < 1 ? 1 : static_cast<std::uint64_t>(rank);
}

// The duration in the largest unit that shows it as at least 1, with three decimals.
void append_duration(std::string& text, nanosecond_count value) {
  struct unit {
    std::uint64_t thousandth;  // of the unit, in nanoseconds
    const char* symbol;
  };
  // Largest unit first, as the loop takes the first that fits.
  constexpr unit units[] = {{1'000'000, "s"}, {1'000, "ms"}, {1, "us"}};
  const std::uint64_t magnitude = detail::magnitude_of(value);
  if (value < 0) text += '-';
  for (const unit& u : units) {
    const std::uint64_t remainder = magnitude % u.thousandth;
    // Rounded to the nearest thousandth, halves up, without doubling the remainder. 1'234'567'890
    // ns is 1234 thousandths of a second with 567'890 left over, which gives 1235 and the text
    // 1.235s.
    const std::uint64_t thousandths =
        magnitude / u.thousandth + (remainder >= u.thousandth - remainder ? 1 : 0);
    // Tested after rounding, so that 999'500'000 ns becomes 1.000s and not 999.500ms.
    if (thousandths < 1000) continue;
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    const char decimals[] = {'.', static_cast<char>('0' + fraction / 100),
                             static_cast<char>('0' + fraction / 10 % 10),
                             static_cast<char>('0' + fraction % 10)};
    text += std::to_string(thousandths / 1000);
    // The array has no terminating NUL, so its size is passed.
    text.append(decimals, sizeof decimals);
    text += u.symbol;
    return;
  }
  // Below 1000 ns the count is exact and takes no decimals; zero ends here as 0ns.
  text += std::to_string(magnitude);
  text += "ns";
}

std::string intervals(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " interval" : " intervals");
}

}  // namespace

fieldwise_cpu_times detail::statistic_of(const sums* all, statistic which) noexcept {
  return each_field(all, [&](int, const field_sums& f, std::uint64_t count) {
    // Qualified, because inside a function of detail the plain name finds detail's own
    // two-parameter statistic_of and not the one above.
    return ::tarkel::timer::statistic_of(f, count, which);
  });
}

// These are defaulted here, where contents is a complete type, as destroying what held owns
// requires.
timer_stats::summary::summary() noexcept = default;
timer_stats::summary::summary(summary&& other) noexcept = default;
timer_stats::summary& timer_stats::summary::operator=(summary&& other) noexcept = default;
timer_stats::summary::~summary() = default;

timer_stats::summary::summary(const summary& other) {
  // A deep copy, made by adding to an empty summary. Copying an empty one allocates nothing and
  // leaves held null.
  if (other.held) *this += other;
}

timer_stats::summary& timer_stats::summary::operator=(const summary& other) {
  // The copy is finished before it is moved in, so running out of memory leaves this summary as it
  // was.
  if (this != &other) *this = summary(other);
  return *this;
}

std::uint64_t timer_stats::summary::count() const noexcept {
  return held ? held->sums.count : 0;
}

std::uint64_t timer_stats::summary::cpu_time_count() const noexcept {
  return held ? held->sums.cpu_time_count : 0;
}

const detail::sums* timer_stats::summary::sums() const noexcept {
  // Null stands for no intervals, which the statistics above check for. The pointer leads into
  // held and lasts no longer than its contents.
  return held ? &held->sums : nullptr;
}

cpu_times timer_stats::summary::total() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::total);
}

fieldwise_cpu_times timer_stats::summary::min() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::min);
}

fieldwise_cpu_times timer_stats::summary::max() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::max);
}

cpu_times timer_stats::summary::mean() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::mean);
}

fieldwise_cpu_times timer_stats::summary::stddev() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::stddev);
}

fieldwise_cpu_times timer_stats::summary::sample_stddev() const noexcept {
  return detail::statistic_of(sums(), detail::statistic::sample_stddev);
}

fieldwise_cpu_times timer_stats::summary::percentile(double q) const noexcept {
  return each_field(sums(), [&](int field, const field_sums& f, std::uint64_t count) {
    // held is not null here: each_field() calls this only when sums() gave a pointer. The count is
    // the field's own, so user and system ranks run over the intervals with processor time.
    return ranked(f, held->chunks[field], rank_of(q, count), count);
  });
}

std::chrono::nanoseconds timer_stats::summary::cpu_min() const noexcept {
  // Taken from the sums of user + system per interval. For intervals of 1 + 9 and 5 + 2 ns the
  // minimum is 7, where the two fields' minimums would add up to 3.
  return processor_time(sums(),
                        [](int, const field_sums& f, std::uint64_t) { return f.min; });
}

std::chrono::nanoseconds timer_stats::summary::cpu_max() const noexcept {
  return processor_time(sums(),
                        [](int, const field_sums& f, std::uint64_t) { return f.max; });
}

std::chrono::nanoseconds timer_stats::summary::cpu_mean() const noexcept {
  return processor_time(sums(), [](int, const field_sums& f, std::uint64_t count) {
    return f.mean(count);
  });
}

std::chrono::nanoseconds timer_stats::summary::cpu_stddev() const noexcept {
  return processor_time(sums(), [](int, const field_sums& f, std::uint64_t count) {
    return f.stddev(count);
  });
}

std::chrono::nanoseconds timer_stats::summary::cpu_percentile(double q) const noexcept {
  return processor_time(sums(), [&](int field, const field_sums& f, std::uint64_t count) {
    return ranked(f, held->chunks[field], rank_of(q, count), count);
  });
}

timer_stats::summary& timer_stats::summary::operator+=(const summary& other) {
  if (!other.held) return *this;
  // Fresh contents start with each minimum and maximum at the opposite end of the range, so the
  // merge takes over the other's extremes.
  if (!held) held = std::make_unique<contents>();
  held->sums.merge(other.held->sums);
  for (int field = 0; field < detail::field_count; ++field) {
    for (unsigned at = 0; at < chunk_count; ++at) {
      // Chunks the other summary never made are skipped, which keeps this histogram sparse too.
      // Adding a summary to itself doubles its counts, as each word is read before it is written.
      if (const detail::chunk* counts = other.held->chunks[field][at].get())
        held->add(field, at, *counts);
    }
  }
  return *this;
}

std::string timer_stats::summary::line() const {
  const std::uint64_t all = count();
  std::string line = intervals(all);
  // With no intervals the line is just the count, since there are no statistics to show.
  if (all == 0) return line;
  const auto field = [&](const char* label, nanosecond_count value) {
    line += label;
    append_duration(line, value);
  };
  field("; wall mean ", mean().wall);
  field(", stddev ", stddev().wall);
  field(", min ", min().wall);
  field(", max ", max().wall);
  field(", median ", median().wall);
  field(", p99 ", percentile(99).wall);
  const std::uint64_t with_cpu = cpu_time_count();
  if (with_cpu == 0) return line + "; total user n/a, system n/a";
  const cpu_times sum = total();
  field("; total user ", sum.user);
  field(", system ", sum.system);
  // Says how many intervals the processor times cover when some have none: 3 intervals, 2 of them
  // with processor time, add "over 2 intervals".
  if (with_cpu < all) line += " over " + intervals(with_cpu);
  field("; cpu mean ", cpu_mean().count());
  field(", median ", cpu_median().count());
  field(", p99 ", cpu_percentile(99).count());
  return line;
}

std::ostream& operator<<(std::ostream& stream, const timer_stats::summary& summary) {
  // Handed over as one text, so a width set on the stream pads the whole line and not its first
  // piece.
  detail::write_line(stream, summary.line());
  return stream;
}

}  // namespace tarkel::timer
