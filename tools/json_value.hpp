// A JSON text read into a tree: enough of JSON to read back the tool's own reports.
#ifndef TARKEL_TIMER_TOOLS_JSON_VALUE_HPP
#define TARKEL_TIMER_TOOLS_JSON_VALUE_HPP

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarkel::tool {

struct json_value {
  using array = std::vector<json_value>;
  using object = std::map<std::string, json_value>;
  // null, a boolean, a number, a string, an array or an object.
  std::variant<std::nullptr_t, bool, double, std::string, array, object> held;

  // The member `key` of an object, or null where this is no object or has no such member.
  const json_value* member(const std::string& key) const;
  const double* number() const { return std::get_if<double>(&held); }
  const std::string* string() const { return std::get_if<std::string>(&held); }
  const array* elements() const { return std::get_if<array>(&held); }
};

// Reads `text`, which holds one JSON value and white space around it. Where it holds
// anything else, nothing, and `error` tells what is wrong where.
std::optional<json_value> parse_json(const std::string& text, std::string& error);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_JSON_VALUE_HPP
