// The renderer: a record's report laid out as text, in a stream's formatting state or
// in a fresh string stream's, before it goes anywhere.
#ifndef TARKEL_TIMER_SRC_RENDERER_HPP
#define TARKEL_TIMER_SRC_RENDERER_HPP

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <locale>
#include <string>
#include <string_view>

#include "tarkel/timer.hpp"

namespace tarkel::timer::detail {

// The text of one report, built whole before it goes anywhere. Items are written into
// a window in the object itself, so that reporting the default line allocates nothing;
// a longer text moves on to the heap a window at a time, so that the heap's bytes are
// written once, with no zeros ahead of the text.
class report_text {
 public:
  report_text() = default;
  report_text(const report_text&) = delete;
  report_text& operator=(const report_text&) = delete;

  // The most bytes room() gives at once.
  static constexpr std::size_t window_size = 256;

  // Where `count` more bytes go, up to window_size; end_at() then says where they
  // ended.
  char* room(std::size_t count) {
    assert(count <= window_size);
    if (count > window_size - used_) move_to_heap();
    return window_.data() + used_;
  }
  void end_at(const char* end) { used_ = static_cast<std::size_t>(end - window_.data()); }
  void add(std::string_view bytes) {
    if (bytes.size() > window_size - used_) {
      move_to_heap();
      if (bytes.size() > window_size) return static_cast<void>(heap_.append(bytes));
    }
    end_at(copy(window_.data() + used_, bytes));
  }
  // `before`, then `padding` fill characters, then `after`.
  void add_padded(std::string_view before, std::size_t padding, char fill,
                  std::string_view after) {
    add(before);
    if (padding > window_size - used_) {
      move_to_heap();
      heap_.append(padding, fill);
    } else {
      std::memset(window_.data() + used_, fill, padding);
      used_ += padding;
    }
    add(after);
  }
  // Makes room on the heap for a text of `count` bytes, where it is longer than the
  // window.
  void reserve(std::size_t count) {
    if (count > window_size) heap_.reserve(count);
  }
  // Ends the text, which data() then shows whole.
  void finish() {
    if (!heap_.empty()) move_to_heap();
  }

  const char* data() const {
    assert(heap_.empty() || used_ == 0);
    return heap_.empty() ? window_.data() : heap_.data();
  }
  std::size_t size() const { return heap_.size() + used_; }
  std::string release() {
    if (heap_.empty()) return std::string(window_.data(), used_);
    move_to_heap();
    return std::move(heap_);
  }

  // Copies `bytes` to `to` and returns the end of the copy. Short runs are copied
  // inline, in two overlapping words: a call would cost more than the bytes.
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

 private:
  void move_to_heap() {
    heap_.append(window_.data(), used_);
    used_ = 0;
  }

  std::array<char, window_size> window_;
  std::size_t used_ = 0;
  std::string heap_;  // the text before the window's
};

// Lays out the report of `times` under `format`, read up to its first NUL, with
// `places`, as `stream`'s own formatted output would write its numbers: its flags,
// width, fill and locale. The stream is only read. Returns the exception with which a
// number's facet failed, if one did; the text then ends before that number, and is
// finished. Out of memory, it throws.
std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::ostream& stream, report_text& text);

// The same, as a fresh string stream imbued with `locale` would write it.
std::exception_ptr render(const cpu_times& times, short places, const char* format,
                          const std::locale& locale, report_text& text);

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_RENDERER_HPP
