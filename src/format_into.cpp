// format_into(): a report written into a buffer of the caller's, such as a formatting
// library's.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <locale>
#include <string>
#include <string_view>

#include "renderer.hpp"
#include "tarkel/format.hpp"

namespace tarkel::timer {

char* format_into(char* begin, char* end, const cpu_times& times, short places,
                  std::string_view format) {
  // The renderer reads a format up to its NUL: a view is copied to one that has it, on
  // the stack where it is short. The default format itself has it already.
  constexpr std::size_t short_format = 128;
  char copy[short_format];
  std::string long_copy;
  const char* terminated = default_format;
  if (format.data() != default_format || format.size() != std::size(default_format) - 1) {
    if (format.size() < short_format) {
      *std::copy(format.begin(), format.end(), copy) = '\0';
      terminated = copy;
    } else {
      long_copy = std::string(format);
      terminated = long_copy.c_str();
    }
  }
  detail::report_text text;
  if (const std::exception_ptr failure =
          detail::render(times, places, terminated, std::locale(), text)) {
    std::rethrow_exception(failure);
  }
  if (text.size() > static_cast<std::size_t>(end - begin)) return nullptr;
  return detail::report_text::copy(begin, std::string_view(text.data(), text.size()));
}

}  // namespace tarkel::timer
