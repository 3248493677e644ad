// GNU time's directives that tarkel-time reads as GNU time does.
#ifndef TARKEL_TIMER_TOOLS_GNU_DIRECTIVES_HPP
#define TARKEL_TIMER_TOOLS_GNU_DIRECTIVES_HPP

#include <optional>
#include <string>

#include "finished_command.hpp"

namespace tarkel::tool {

// The text that GNU time writes for directive `letter` on `command`: %e %E %U %S %P and
// the usage counts of usage_quantities, %M among them. Nothing for any other letter,
// %w %s %t %p included, which belong to the report language.
std::optional<std::string> gnu_directive(char letter, const finished_command& command);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_GNU_DIRECTIVES_HPP
