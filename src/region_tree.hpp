// A region report under construction: rows from several sources, each in depth-first
// order, merged by path in time linear in the rows.
#ifndef TARKEL_TIMER_SRC_REGION_TREE_HPP
#define TARKEL_TIMER_SRC_REGION_TREE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarkel/regions.hpp"

namespace tarkel::timer::detail {

class region_tree {
 public:
  region_tree();

  // The next rows come from another source, a thread's tree or a report.
  void begin_source() noexcept;

  // Adds `row`, whose depth and name are read and whose path is not, beneath the last
  // row its source added one level up, merging it with the sibling of its name.
  // Returns false, adding nothing, where its depth skips a level or the same source
  // added that sibling already.
  bool add(const region_report::row& row);

  void add_mismatched_outside(std::uint64_t count) noexcept;

  // Whether every row's inclusive time is its exclusive time plus its children's
  // inclusive times, without overflow.
  bool adds_up() const noexcept;

  // The rows depth-first, with their paths.
  region_report finish() const;

  // Everything in `report`, as one source.
  void add_report(const region_report& report);

 private:
  struct entry {
    region_report::row data;
    std::vector<std::size_t> children;
    std::size_t source = 0;  // the last source that added to it
  };
  struct key_hash {
    std::size_t operator()(const std::pair<std::size_t, std::string>& key) const noexcept;
  };

  std::vector<entry> entries;  // the first is the root above every row
  std::unordered_map<std::pair<std::size_t, std::string>, std::size_t, key_hash> index;
  std::vector<std::size_t> open;  // the entries of the current source's open rows
  std::size_t source = 0;
  std::uint64_t mismatched_outside = 0;
};

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_SRC_REGION_TREE_HPP
