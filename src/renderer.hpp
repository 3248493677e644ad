// The renderer: a record's report laid out as text, in a stream's formatting state or
// in a fresh string stream's, before it goes anywhere.
#ifndef TARKEL_TIMER_SRC_RENDERER_HPP
#define TARKEL_TIMER_SRC_RENDERER_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <locale>
#include <string>
#include <string_view>

#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {

// The text of one report, built whole before it goes anywhere. Short reports stay in
// the object itself, so that reporting the default line allocates nothing.
class report_text {
 public:
  report_text() = default;
  report_text(const report_text&) = delete;
  report_text& operator=(const report_text&) = delete;

  // Where `count` more bytes go; end_at() then says where they ended.
  char* room(std::size_t count) {
    if (count > capacity_ - size_) grow(count);
    return begin_ + size_;
  }
  void end_at(const char* end) { size_ = static_cast<std::size_t>(end - begin_); }
  void add(std::string_view bytes) { end_at(copy(room(bytes.size()), bytes)); }
  // `before`, then `padding` fill characters, then `after`.
  void add_padded(std::string_view before, std::size_t padding, char fill,
                  std::string_view after) {
    char* at = copy(room(before.size() + padding + after.size()), before);
    std::memset(at, fill, padding);
    end_at(copy(at + padding, after));
  }

  const char* data() const { return begin_; }
  std::size_t size() const { return size_; }
  std::string release() {
    if (begin_ == local_.data()) return std::string(begin_, size_);
    heap_.resize(size_);
    return std::move(heap_);
  }

 private:
  // Short runs are copied inline, in two overlapping words: a call would cost more than
  // the bytes.
  static char* copy(char* to, std::string_view bytes) {
    const char* from = bytes.data();
    const std::size_t size = bytes.size();
    if (size >= 8 && size <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 16) {
      std::memcpy(to, from, size);
    } else {
      for (std::size_t at = 0; at < size; ++at) to[at] = from[at];
    }
    return to + size;
  }
  void grow(std::size_t count) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + count);
    const bool local = begin_ == local_.data();
    heap_.resize(capacity);
    if (local) std::memcpy(heap_.data(), local_.data(), size_);
    begin_ = heap_.data();
    capacity_ = capacity;
  }

  std::array<char, 256> local_;
  char* begin_ = local_.data();
  std::size_t size_ = 0;
  std::size_t capacity_ = local_.size();
  std::string heap_;
};

// Lays out the report of `times` under `format`, read up to its first NUL, with
// `places`, as `stream`'s own formatted output would write its numbers: its flags,
// width, fill and locale. The stream is only read. Returns the exception with which a
// number's facet failed, if one did; the text then ends before that number. Out of
// memory, it throws.
std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::ostream& stream, report_text& text);

// The same, as a fresh string stream imbued with `locale` would write it.
std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::locale& locale, report_text& text);

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_RENDERER_HPP
