// region_report: rows merged by path through a tree of the rows, built in time linear
// in them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "region_tree.hpp"
#include "tarkel/regions.hpp"

namespace tarkel::timer {
namespace detail {
namespace {

// Sums wrap rather than overflow: reports that add up to more than 292 years of
// nanoseconds keep their rows' identity modulo 2^64.
std::chrono::nanoseconds wrapping_sum(std::chrono::nanoseconds a,
                                      std::chrono::nanoseconds b) noexcept {
  // Unsigned addition wraps, where signed overflow would be undefined.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      static_cast<std::uint64_t>(a.count()) + static_cast<std::uint64_t>(b.count())));
}

// Adds one row's figures to an entry, which may be fresh and still all zero. Path, name and depth
// are left to the caller.
void merge_into(region_report::row& into, const region_report::row& from) noexcept {
  if (from.threads != 0) {
    // A fresh entry's zero minimum is no measurement and would win against any positive time, so
    // the first row with threads replaces it. This must be read before `threads` is added to
    // below.
    const bool first = into.threads == 0;
    into.thread_min =
        first || from.thread_min < into.thread_min ? from.thread_min : into.thread_min;
    into.thread_max =
        first || from.thread_max > into.thread_max ? from.thread_max : into.thread_max;
  }
  into.calls += from.calls;
  into.threads += from.threads;
  into.inclusive = wrapping_sum(into.inclusive, from.inclusive);
  into.exclusive = wrapping_sum(into.exclusive, from.exclusive);
  into.mismatched_ends += from.mismatched_ends;
}

}  // namespace

std::size_t region_tree::key_hash::operator()(
    const std::pair<std::size_t, std::string>& key) const noexcept {
  // The key is the parent's index and the name, not the joined path, so "b/c" under "a" stays
  // apart from "c" under "a/b".
  return std::hash<std::string>{}(key.second) * 31 + key.first;
}

// Entry 0 is a root that is no region. It is always the first element of `open`, so rows of depth
// 0 find it as their parent.
region_tree::region_tree() : entries(1), open{0} {}

// Starts a new set of rows: the new number lets paths of earlier sets occur again, and only the
// root stays open.
void region_tree::begin_source() noexcept {
  ++source;
  open.resize(1);
}

// Merges a row into the entry for its path, creating it if needed. Returns false, with no figures
// merged, if the row does not fit the order or its path already came from this source.
bool region_tree::add(const region_report::row& row) {
  // `open` holds the root and the path to the last row. After a row of depth 1 it has three
  // elements, so depth 2 is a child, 1 a sibling, 0 a new top row, and 3 is refused.
  if (row.depth >= open.size()) return false;
  open.resize(row.depth + 1);
  const std::size_t parent = open.back();
  // entries.size() is the index the new entry is about to get; if the key is already there, it is
  // ignored and the old index is kept.
  auto [found, added] = index.try_emplace({parent, row.name}, entries.size());
  const std::size_t at = found->second;
  if (added) {
    entries.emplace_back();
    entries.back().data.name = row.name;
    entries.back().data.depth = row.depth;
    entries[parent].children.push_back(at);
  } else if (entries[at].source == source) {
    return false;
  }
  entries[at].source = source;
  merge_into(entries[at].data, row);
  open.push_back(at);
  return true;
}

void region_tree::add_mismatched_outside(std::uint64_t count) noexcept {
  mismatched_outside += count;
}

// Checks that each row's inclusive time is its exclusive time plus its children's inclusive times:
// 30 with children of 50 and 20 must show 100. The root has no times and is skipped.
bool region_tree::adds_up() const noexcept {
  for (std::size_t at = 1; at < entries.size(); ++at) {
    const region_report::row& row = entries[at].data;
    std::int64_t sum = row.exclusive.count();
    for (std::size_t child : entries[at].children) {
      // A sum that wrapped could match by chance, so overflow counts as a failure.
      if (__builtin_add_overflow(sum, entries[child].data.inclusive.count(), &sum)) {
        return false;
      }
    }
    if (sum != row.inclusive.count()) return false;
  }
  return true;
}

// Writes the tree depth-first with its own stack, so deep nesting does not use up the call stack.
region_report region_tree::finish() const {
  region_report report;
  report.mismatched_outside = mismatched_outside;
  report.all_rows.reserve(entries.size() - 1);
  // The entries still to write, the next last; each row's path is its parent's and its
  // name.
  std::vector<std::pair<std::size_t, std::size_t>> pending;  // entry, parent's row
  constexpr std::size_t no_row = ~std::size_t{0};
  const auto push_children = [&](std::size_t at, std::size_t row) {
    const std::vector<std::size_t>& children = entries[at].children;
    // Pushed in reverse, so that the first child is popped first and siblings keep the order in
    // which they were added.
    for (std::size_t child = children.size(); child-- > 0;) {
      pending.emplace_back(children[child], row);
    }
  };
  push_children(0, no_row);
  while (!pending.empty()) {
    const auto [at, parent_row] = pending.back();
    pending.pop_back();
    region_report::row row = entries[at].data;
    // The parent's row is already complete, because children are pushed only after their parent
    // has been written.
    row.path = parent_row == no_row ? row.name
                                    : report.all_rows[parent_row].path + '/' + row.name;
    report.all_rows.push_back(std::move(row));
    push_children(at, report.all_rows.size() - 1);
  }
  return report;
}

void region_tree::add_report(const region_report& report) {
  begin_source();
  add_mismatched_outside(report.mismatched_outside);
  for (const region_report::row& row : report.all_rows) add(row);
}

}  // namespace detail

region_report::region_report() noexcept = default;

const std::vector<region_report::row>& region_report::rows() const noexcept {
  return all_rows;
}

std::uint64_t region_report::mismatched_ends() const noexcept {
  std::uint64_t total = mismatched_outside;
  for (const row& r : all_rows) total += r.mismatched_ends;
  return total;
}

// Both reports are read into the tree before this one is replaced, so adding a report to itself
// works. Paths found only in `other` come after the existing siblings.
region_report& region_report::operator+=(const region_report& other) {
  detail::region_tree tree;
  tree.add_report(*this);
  tree.add_report(other);
  *this = tree.finish();
  return *this;
}

// Rows are compared position by position, so equal rows with siblings in another order make
// unequal reports.
bool operator==(const region_report& a, const region_report& b) {
  const auto same = [](const region_report::row& x, const region_report::row& y) {
    return x.path == y.path && x.name == y.name && x.depth == y.depth &&
           x.calls == y.calls && x.threads == y.threads && x.inclusive == y.inclusive &&
           x.exclusive == y.exclusive && x.thread_min == y.thread_min &&
           x.thread_max == y.thread_max && x.mismatched_ends == y.mismatched_ends;
  };
  if (a.mismatched_outside != b.mismatched_outside) return false;
  if (a.all_rows.size() != b.all_rows.size()) return false;
  for (std::size_t at = 0; at < a.all_rows.size(); ++at) {
    if (!same(a.all_rows[at], b.all_rows[at])) return false;
  }
  return true;
}

}  // namespace tarkel::timer
