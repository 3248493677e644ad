// libFuzzer target for region_report::from_json. An input is any text. It either
// throws std::invalid_argument or gives a report whose rows add up, whose JSON reads
// back to an equal report, and which merges with itself into one of twice its counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "tarkel/regions.hpp"

namespace {

using tarkel::timer::region_report;

void check(bool holds) {
  if (!holds) std::abort();
}

bool adds_up(const region_report& report) {
  const auto& rows = report.rows();
  for (std::size_t at = 0; at < rows.size(); ++at) {
    std::int64_t children = 0;
    for (std::size_t child = at + 1;
         child < rows.size() && rows[child].depth > rows[at].depth; ++child) {
      if (rows[child].depth == rows[at].depth + 1) {
        children += rows[child].inclusive.count();
      }
    }
    if (rows[at].inclusive.count() != rows[at].exclusive.count() + children) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  region_report report;
  try {
    report = region_report::from_json(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  check(adds_up(report));
  check(region_report::from_json(report.to_json()) == report);
  region_report twice = report;
  twice += report;
  check(twice.rows().size() == report.rows().size());
  for (std::size_t at = 0; at < report.rows().size(); ++at) {
    check(twice.rows()[at].calls == 2 * report.rows()[at].calls);
    check(twice.rows()[at].path == report.rows()[at].path);
  }
  return 0;
}
