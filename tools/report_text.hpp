// The text of tarkel-time's reports.
#ifndef TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP
#define TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP

#include <string>

#include "command_line.hpp"
#include "finished_command.hpp"

namespace tarkel::tool {

// Whether the report that `parsed` asks for shows the maximum resident set size, which
// is then to be the command's alone.
bool shows_memory(const options& parsed);

// The report that `parsed` asks for on `command`, with time(1)'s line on a command that
// failed where that report has one. `parsed.command` names the command.
std::string report_of(const finished_command& command, const options& parsed);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_REPORT_TEXT_HPP
