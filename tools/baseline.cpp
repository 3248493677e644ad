// Reading a baseline: the runs of an earlier series, from its --json report.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "comparison.hpp"
#include "json_value.hpp"

namespace tarkel::tool {
namespace {

// The members of a run's record that a comparison reads, in the order of `quantity`.
constexpr const char* run_members[] = {"wall_seconds", "user_seconds", "system_seconds",
                                       "max_resident_kib"};

std::variant<std::string, int> contents_of(const char* file) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file, "rb"),
                                                               &std::fclose);
  if (!stream) return errno;
  std::string text;
  char block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, stream.get())) > 0;) {
    text.append(block, got);
  }
  if (std::ferror(stream.get())) return errno;
  return text;
}

std::optional<run_quantities> quantities_in(const json_value& run) {
  run_quantities read{};
  for (std::size_t at = 0; at < std::size(run_members); ++at) {
    const json_value* member = run.member(run_members[at]);
    if (member == nullptr || member->number() == nullptr) return std::nullopt;
    read[at] = *member->number();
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

}  // namespace

std::variant<baseline, std::string> load_baseline(const char* file) {
  const auto contents = contents_of(file);
  if (const int* error = std::get_if<int>(&contents)) return std::strerror(*error);
  std::string error;
  const auto report = parse_json(std::get<std::string>(contents), error);
  if (!report) return "not JSON: " + error;
  const json_value* runs = report->member("runs");
  if (runs == nullptr || runs->elements() == nullptr) {
    return std::string("no per-run records; a series' --json report (-r N) has them");
  }
  baseline read{file, command_in(*report), {}};
  for (const json_value& run : *runs->elements()) {
    const auto quantities = quantities_in(run);
    if (!quantities) {
      return "run " + std::to_string(read.runs.size() + 1) +
             " lacks a number in wall_seconds, user_seconds, system_seconds or "
             "max_resident_kib";
    }
    read.runs.push_back(*quantities);
  }
  if (read.runs.empty()) return std::string("no runs in its per-run records");
  return read;
}

}  // namespace tarkel::tool
