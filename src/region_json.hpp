// JSON text shared by the report and the trace.
#ifndef TARKEL_TIMER_SRC_REGION_JSON_HPP
#define TARKEL_TIMER_SRC_REGION_JSON_HPP

#include <string>
#include <string_view>

namespace tarkel::timer::detail {

// Appends `value` as a JSON string: quoted, with '"', '\' and control characters
// escaped, and every other byte as it is.
void append_json_string(std::string& text, std::string_view value);

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_REGION_JSON_HPP
