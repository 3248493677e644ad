// How tarkel-time fails: its own exit statuses, and its complaints.
#ifndef TARKEL_TIMER_TOOLS_FAILURE_HPP
#define TARKEL_TIMER_TOOLS_FAILURE_HPP

#include <cstdio>
#include <string>

namespace tarkel::tool {

// Exit statuses of the tool's own, as time(1) and POSIX give them.
inline constexpr int tool_failed = 125;
inline constexpr int command_not_runnable = 126;
inline constexpr int command_not_found = 127;
// --max-slowdown's gate tripped.
inline constexpr int slowdown_found = 1;

// Writes `message` on standard error as one line, after the tool's name. Through stdio:
// iostreams would add their start-up cost to every run.
inline void complain(const char* message) noexcept {
  std::fprintf(stderr, "tarkel-time: %s\n", message);
}
inline void complain(const std::string& message) { complain(message.c_str()); }

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_FAILURE_HPP
