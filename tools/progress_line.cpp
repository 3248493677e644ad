#include "progress_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarkel::tool {
namespace {

constexpr stamp second = 1'000'000'000;

// Writes `text` on standard error, whole or not at all: the line is only a courtesy.
void write_out(const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n =
        ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string progress_text(const series_plan& plan, int runs_so_far, stamp elapsed) {
  const int total = plan.warmup_runs + plan.runs;
  const bool warming = runs_so_far < plan.warmup_runs;
  std::string text = warming ? "warm-up run " + std::to_string(runs_so_far) + " of " +
                                   std::to_string(plan.warmup_runs)
                             : "run " + std::to_string(runs_so_far - plan.warmup_runs) +
                                   " of " + std::to_string(plan.runs);
  if (runs_so_far > 0 && runs_so_far < total) {
    const double left =
        static_cast<double>(elapsed) / 1e9 / runs_so_far * (total - runs_so_far);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f", left);
    text += left < 1 ? std::string(", under a second left")
                     : std::string(", about ") + seconds + " s left";
  }
  return text;
}

progress_line::progress_line(const series_plan& plan, stamp started)
    : plan_(plan), started_(started), on_a_terminal_(::isatty(STDERR_FILENO) == 1) {}

void progress_line::ran(int runs_so_far, stamp now) {
  if (!on_a_terminal_ || runs_so_far >= plan_.warmup_runs + plan_.runs ||
      now - started_ < second || now - last_drawn_ < second / 10) {
    return;
  }
  last_drawn_ = now;
  // Back to the line's start, and spaces over what is left of the last one: no escape
  // sequence, which a dumb terminal would show.
  const std::string text =
      "tarkel-time: " + progress_text(plan_, runs_so_far, now - started_);
  write_out("\r" + text +
            std::string(drawn_ > text.size() ? drawn_ - text.size() : 0, ' '));
  drawn_ = text.size();
}

void progress_line::erase() {
  if (drawn_ == 0) return;
  write_out("\r" + std::string(drawn_, ' ') + "\r");
  drawn_ = 0;
}

}  // namespace tarkel::tool
