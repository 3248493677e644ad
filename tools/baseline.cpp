// Reading a baseline: the runs of an earlier series, from its --json report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "comparison.hpp"
#include "json_value.hpp"

namespace tarkel::tool {
namespace {

// The members of a run's record that a comparison reads, in the order of `quantity`.
constexpr const char* run_members[] = {"wall_seconds", "user_seconds", "system_seconds",
                                       "max_resident_kib"};

// Far above any series' report, which takes some 500 bytes a run, yet small enough to
// hold in memory at once.
constexpr off_t largest_baseline = 64 << 20;

// The largest value each member can take in a real measurement: the range of a count of
// nanoseconds, and of a count of KiB in a 64-bit address space.
constexpr double largest_value[] = {9.2e9, 9.2e9, 9.2e9, 0x1p54};

// Closes a descriptor on every path.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the file into `text`; why it cannot, or nothing. Opened without blocking, so
// that a FIFO without a writer is refused at once, as is anything but a regular file: a
// device such as /dev/zero never ends.
std::optional<std::string> read_contents(const char* file, std::string& text) {
  const descriptor opened{::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat status {};
  if (opened.fd < 0 || ::fstat(opened.fd, &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const std::string too_large = "larger than 64 MiB, which no series' report is";
  if (status.st_size > largest_baseline) return too_large;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(opened.fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return std::nullopt;
    text.append(block, static_cast<std::size_t>(got));
    // The file may grow while it is read.
    if (text.size() > static_cast<std::size_t>(largest_baseline)) return too_large;
  }
}

// The run's quantities, or why they cannot be a measurement's.
std::variant<run_quantities, std::string> quantities_in(const json_value& run,
                                                        std::size_t number) {
  run_quantities read{};
  for (std::size_t at = 0; at < std::size(run_members); ++at) {
    const std::string field = "run " + std::to_string(number) + "'s " + run_members[at];
    const json_value* member = run.member(run_members[at]);
    if (member == nullptr || member->number() == nullptr) {
      return "run " + std::to_string(number) +
             " lacks a number in wall_seconds, user_seconds, system_seconds or "
             "max_resident_kib";
    }
    const double value = *member->number();
    if (!std::isfinite(value) || value < 0 || value > largest_value[at]) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%g", value);
      return field + " is " + shown + ", which no measurement gives";
    }
    read[at] = value;
  }
  read[static_cast<std::size_t>(quantity::cpu)] =
      read[static_cast<std::size_t>(quantity::user)] +
      read[static_cast<std::size_t>(quantity::system)];
  return read;
}

std::vector<std::string> command_in(const json_value& report) {
  std::vector<std::string> words;
  const json_value* command = report.member("command");
  if (command == nullptr || command->elements() == nullptr) return words;
  for (const json_value& word : *command->elements()) {
    if (word.string() != nullptr) words.push_back(*word.string());
  }
  return words;
}

// Why the report's series cannot stand as a baseline, or nothing.
std::optional<std::string> failure_in(const json_value& report) {
  const json_value* status = report.member("exit_status");
  if (status == nullptr || status->number() == nullptr || *status->number() == 0) {
    return std::nullopt;
  }
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", *status->number());
  return std::string("exit_status is ") + shown + ": its series failed";
}

}  // namespace

std::variant<baseline, std::string> load_baseline(const char* file) {
  std::string contents;
  if (const auto why = read_contents(file, contents)) return *why;
  std::string error;
  const auto report = parse_json(contents, error);
  if (!report) return "not JSON: " + error;
  const json_value* runs = report->member("runs");
  if (runs == nullptr || runs->elements() == nullptr) {
    return std::string("no per-run records; a series' --json report (-r N) has them");
  }
  if (const auto failure = failure_in(*report)) return *failure;
  baseline read{file, command_in(*report), {}};
  for (const json_value& run : *runs->elements()) {
    const auto quantities = quantities_in(run, read.runs.size() + 1);
    if (const auto* why = std::get_if<std::string>(&quantities)) return *why;
    read.runs.push_back(std::get<run_quantities>(quantities));
  }
  if (read.runs.empty()) return std::string("no runs in its per-run records");
  return read;
}

}  // namespace tarkel::tool
