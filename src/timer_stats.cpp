// timer_stats: exact sums in shards of their own per thread, combined when read.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "interval.hpp"
#include "tarkel/timer.hpp"

namespace tarkel::timer {
namespace {

// An unsigned integer of N 64-bit words, the least significant first, in the width that
// keeps every sum and product here exact.
template <std::size_t N>
struct wide {
  std::uint64_t word[N];
};

// Adds `value`, shifted up by `at` words, modulo 2^(64 N).
template <std::size_t N, std::size_t M>
void add_at(wide<N>& sum, std::size_t at, const wide<M>& value) {
  std::uint64_t carry = 0;
  for (std::size_t i = at; i < N; ++i) {
    const std::uint64_t addend = i - at < M ? value.word[i - at] : 0;
    const std::uint64_t partial = sum.word[i] + addend;
    const std::uint64_t next = partial + carry;
    carry = (partial < addend) | (next < partial);
    sum.word[i] = next;
  }
}

// In 32-bit halves, as 32-bit targets have no wider integer type.
wide<2> product(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t low_half = 0xffff'ffff;
  const std::uint64_t low = (a & low_half) * (b & low_half);
  const std::uint64_t cross_a = (a >> 32) * (b & low_half);
  const std::uint64_t cross_b = (a & low_half) * (b >> 32);
  const std::uint64_t middle = (low >> 32) + (cross_a & low_half) + (cross_b & low_half);
  return {{(middle << 32) | (low & low_half),
           (a >> 32) * (b >> 32) + (cross_a >> 32) + (cross_b >> 32) + (middle >> 32)}};
}

template <std::size_t N, std::size_t M>
wide<N + M> product(const wide<N>& a, const wide<M>& b) {
  wide<N + M> result{};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < M; ++j)
      add_at(result, i + j, product(a.word[i], b.word[j]));
  }
  return result;
}

// `a` - `b`, modulo 2^(64 N).
template <std::size_t N>
wide<N> difference(const wide<N>& a, const wide<N>& b) {
  wide<N> negated;
  for (std::size_t i = 0; i < N; ++i) negated.word[i] = ~b.word[i];
  wide<N> result = a;
  add_at(result, 0, negated);
  add_at(result, 0, wide<1>{{1}});
  return result;
}

template <std::size_t N>
long double value_of(const wide<N>& number) {
  long double value = 0;
  for (std::size_t i = N; i-- > 0;) value = value * 0x1p64L + number.word[i];
  return value;
}

// `dividend` / `divisor` rounded to the nearest integer, halves up, for a quotient
// that fits in 64 bits.
std::uint64_t rounded_quotient(const wide<2>& dividend, std::uint64_t divisor) {
  std::uint64_t remainder = dividend.word[1];
  std::uint64_t quotient = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carried = remainder >> 63 != 0;
    remainder = remainder << 1 | (dividend.word[0] >> bit & 1);
    quotient <<= 1;
    if (carried || remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  return quotient + (remainder >= divisor - remainder ? 1 : 0);
}

std::uint64_t magnitude_of(nanosecond_count value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

// One field's values: their extremes, their sum in two's complement and the sum of
// their squares. Never more than 2^64 values of 2^63 at most: the sum of squares stays
// below 2^190, and the deviation's numerator below 2^254.
struct field_sums {
  nanosecond_count min = std::numeric_limits<nanosecond_count>::max();
  nanosecond_count max = std::numeric_limits<nanosecond_count>::min();
  wide<2> sum{};
  wide<3> squares{};

  void add(nanosecond_count value) {
    min = std::min(min, value);
    max = std::max(max, value);
    const std::uint64_t sign_words = value < 0 ? ~std::uint64_t{0} : 0;
    add_at(sum, 0, wide<2>{{static_cast<std::uint64_t>(value), sign_words}});
    const std::uint64_t magnitude = magnitude_of(value);
    add_at(squares, 0, product(magnitude, magnitude));
  }

  void merge(const field_sums& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    add_at(sum, 0, other.sum);
    add_at(squares, 0, other.squares);
  }

  nanosecond_count total() const { return static_cast<nanosecond_count>(sum.word[0]); }

  nanosecond_count mean(std::uint64_t count) const {
    const bool negative = sum.word[1] >> 63 != 0;
    const wide<2> magnitude = negative ? difference(wide<2>{}, sum) : sum;
    const std::uint64_t quotient = rounded_quotient(magnitude, count);
    return static_cast<nanosecond_count>(negative ? 0 - quotient : quotient);
  }

  // sqrt(n * sum of squares - sum^2) / n, from the exact numerator.
  nanosecond_count stddev(std::uint64_t count) const {
    const bool negative = sum.word[1] >> 63 != 0;
    const wide<2> magnitude = negative ? difference(wide<2>{}, sum) : sum;
    const wide<4> numerator =
        difference(product(wide<1>{{count}}, squares), product(magnitude, magnitude));
    const long double deviation = std::round(std::sqrt(value_of(numerator)) / count);
    if (deviation >= 0x1p63L) return std::numeric_limits<nanosecond_count>::max();
    return static_cast<nanosecond_count>(deviation);
  }
};

struct sums {
  std::uint64_t count = 0;
  std::uint64_t cpu_time_count = 0;
  field_sums wall;
  field_sums user;
  field_sums system;

  void add(const cpu_times& interval) {
    ++count;
    wall.add(interval.wall);
    if (lacks_processor_time(interval)) return;
    ++cpu_time_count;
    user.add(interval.user);
    system.add(interval.system);
  }

  void merge(const sums& other) {
    count += other.count;
    cpu_time_count += other.cpu_time_count;
    wall.merge(other.wall);
    user.merge(other.user);
    system.merge(other.system);
  }

  // `statistic(field, count)` of each field, where the field has values; otherwise
  // what stands for a statistic of none.
  template <typename Statistic>
  cpu_times each_field(Statistic statistic) const {
    if (cpu_time_count == 0) {
      return {count == 0 ? 0 : statistic(wall, count), unavailable, unavailable};
    }
    return {statistic(wall, count), statistic(user, cpu_time_count),
            statistic(system, cpu_time_count)};
  }
};

// A spin lock, as a shard is almost always its thread's alone, and held for a few
// dozen instructions. A waiter yields, so that a holder that lost its processor gets
// it back.
class spin_lock {
 public:
  void lock() noexcept {
    while (locked.exchange(true, std::memory_order_acquire)) {
      while (locked.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { locked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked{false};
};

// On a cache line of its own, so that threads adding to neighbours do not contend.
struct alignas(64) shard {
  spin_lock lock;
  sums data;
};

// Past this many threads adding at once, threads share shards.
constexpr std::size_t shard_count = 64;

// Threads take the shards in turn, the same one in every timer_stats.
std::size_t own_shard() noexcept {
  static std::atomic<std::size_t> threads_seen{0};
  thread_local const std::size_t index =
      threads_seen.fetch_add(1, std::memory_order_relaxed) % shard_count;
  return index;
}

// The duration in the largest unit that shows it as at least 1, with three decimals.
void append_duration(std::string& text, nanosecond_count value) {
  struct unit {
    std::uint64_t thousandth;  // of the unit, in nanoseconds
    const char* symbol;
  };
  constexpr unit units[] = {{1'000'000, "s"}, {1'000, "ms"}, {1, "us"}};
  const std::uint64_t magnitude = magnitude_of(value);
  if (value < 0) text += '-';
  for (const unit& u : units) {
    const std::uint64_t remainder = magnitude % u.thousandth;
    const std::uint64_t thousandths =
        magnitude / u.thousandth + (remainder >= u.thousandth - remainder ? 1 : 0);
    if (thousandths < 1000) continue;
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    const char decimals[] = {'.', static_cast<char>('0' + fraction / 100),
                             static_cast<char>('0' + fraction / 10 % 10),
                             static_cast<char>('0' + fraction % 10)};
    text += std::to_string(thousandths / 1000);
    text.append(decimals, sizeof decimals);
    text += u.symbol;
    return;
  }
  text += std::to_string(magnitude);
  text += "ns";
}

std::string intervals(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " interval" : " intervals");
}

std::string line_of(const std::string& name, const sums& all) {
  std::string line = name + ": " + intervals(all.count);
  if (all.count == 0) return line;
  const auto field = [&](const char* label, nanosecond_count value) {
    line += label;
    append_duration(line, value);
  };
  field("; wall mean ", all.wall.mean(all.count));
  field(", stddev ", all.wall.stddev(all.count));
  field(", min ", all.wall.min);
  field(", max ", all.wall.max);
  if (all.cpu_time_count == 0) return line + "; total user n/a, system n/a";
  field("; total user ", all.user.total());
  field(", system ", all.system.total());
  if (all.cpu_time_count < all.count) line += " over " + intervals(all.cpu_time_count);
  return line;
}

}  // namespace

struct timer_stats::state {
  std::string name;
  shard shards[shard_count];

  sums combined() {
    sums all;
    for (shard& s : shards) {
      s.lock.lock();
      all.merge(s.data);
      s.lock.unlock();
    }
    return all;
  }
};

timer_stats::timer_stats(std::string name) : shared(std::make_unique<state>()) {
  shared->name = std::move(name);
}

timer_stats::~timer_stats() = default;

const std::string& timer_stats::name() const noexcept { return shared->name; }

void timer_stats::add(const cpu_times& interval) noexcept {
  shard& own = shared->shards[own_shard()];
  own.lock.lock();
  own.data.add(interval);
  own.lock.unlock();
}

std::uint64_t timer_stats::count() const noexcept { return shared->combined().count; }

std::uint64_t timer_stats::cpu_time_count() const noexcept {
  return shared->combined().cpu_time_count;
}

cpu_times timer_stats::total() const noexcept {
  return shared->combined().each_field(
      [](const field_sums& field, std::uint64_t) { return field.total(); });
}

cpu_times timer_stats::min() const noexcept {
  return shared->combined().each_field(
      [](const field_sums& field, std::uint64_t) { return field.min; });
}

cpu_times timer_stats::max() const noexcept {
  return shared->combined().each_field(
      [](const field_sums& field, std::uint64_t) { return field.max; });
}

cpu_times timer_stats::mean() const noexcept {
  return shared->combined().each_field(
      [](const field_sums& field, std::uint64_t count) { return field.mean(count); });
}

cpu_times timer_stats::stddev() const noexcept {
  return shared->combined().each_field(
      [](const field_sums& field, std::uint64_t count) { return field.stddev(count); });
}

std::ostream& operator<<(std::ostream& stream, const timer_stats& stats) {
  return stream << line_of(stats.shared->name, stats.shared->combined());
}

}  // namespace tarkel::timer
