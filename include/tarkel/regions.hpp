// Nested regions: a tree of named regions per thread, merged across threads and
// processes into one report, printed as a table, written as JSON or as a trace.
//
//   void solve() {
//     TARKEL_REGION("solve");  // from here to the end of the block
//     { TARKEL_REGION("assemble"); assemble(); }
//     iterate();
//   }
//   ...
//   std::cerr << tarkel::timer::collect_regions();
//
// A region's path is the names of the regions open on its thread when it began, joined
// by '/'. Each thread keeps a tree of its own, found through a thread-local pointer, so
// that entering and leaving a region takes no lock; collect_regions() reads every
// thread's tree, those of ended threads too, and merges them by path.
//
// Time is attributed exclusively: at each region event the time since the thread's
// last one goes to the innermost open region. A row's inclusive time is its exclusive
// time plus its children's inclusive times, to the nanosecond, in every report, also
// one collected while regions run: their time counts up to their last event.
//
// Defining TARKEL_TIMER_NO_REGIONS before the include compiles every region away:
// TARKEL_REGION, region, region_begin, region_end and region_context_scope become empty
// inline code, and a function with regions is the same machine code as one without.
// Collecting, the report, tracing and the switches stay, for the regions of other
// translation units.
#ifndef TARKEL_TIMER_REGIONS_HPP
#define TARKEL_TIMER_REGIONS_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tarkel/timer_config.hpp"

namespace tarkel::timer {

namespace detail {
struct region_node;
class region_tree;
// Whether regions are switched on: read inline, so that a switched-off region costs a
// load and a branch.
TARKEL_TIMER_API extern std::atomic<bool> regions_enabled;
TARKEL_TIMER_API region_node* enter_region(const char* literal_name) noexcept;
TARKEL_TIMER_API region_node* enter_copied_region(std::string_view name) noexcept;
TARKEL_TIMER_API void exit_region(region_node* entered) noexcept;
}  // namespace detail

// The regions of every thread, merged by path: a value, which prints as a table, turns
// into JSON and back, and adds up with the reports of other processes.
class region_report {
 public:
  // One region path, summed over the threads that ran it.
  struct row {
    std::string path;           // the names from the outermost region down, joined by '/'
    std::string name;           // the last of them
    std::size_t depth = 0;      // 0 for a region entered with none open
    std::uint64_t calls = 0;    // how often it was entered
    std::uint64_t threads = 0;  // how many threads ran in it
    std::chrono::nanoseconds inclusive{0};  // with its children's time
    std::chrono::nanoseconds exclusive{0};  // without it
    // The least and the most inclusive time of one of those threads: the imbalance of
    // a parallel region. Both 0 where no thread ran in it.
    std::chrono::nanoseconds thread_min{0};
    std::chrono::nanoseconds thread_max{0};
    // The ends that came while this region was the innermost open one and named
    // another region, or came from another thread. An end that names an open region
    // closes it and every region inside it; any other is ignored.
    std::uint64_t mismatched_ends = 0;
  };

  // No regions.
  TARKEL_TIMER_API region_report() noexcept;

  // Depth-first, each region's children after it, in the order they were first
  // entered.
  TARKEL_TIMER_API const std::vector<row>& rows() const noexcept;

  // The sum of the rows' mismatched_ends, and the ends that came with no region open.
  TARKEL_TIMER_API std::uint64_t mismatched_ends() const noexcept;

  // Merges `other` in by path: calls, threads and times add up, and thread_min and
  // thread_max are over the threads of both, as in one report of both processes.
  // Regions only in `other` follow this report's children of the same parent.
  TARKEL_TIMER_API region_report& operator+=(const region_report& other);

  // The report as one JSON object, which from_json() reads back to an equal report.
  TARKEL_TIMER_API std::string to_json() const;

  // Reads what to_json() wrote, in time linear in its length. Throws
  // std::invalid_argument for anything else: text that is not such JSON, numbers out of
  // range, a tree whose times do not add up, or two siblings of one name.
  TARKEL_TIMER_API static region_report from_json(std::string_view json);

  // Writes the table, one line per row, indented by depth:
  //
  //   region        calls  inclusive  exclusive  % root      mean  threads  ...
  //   solve             1   12.001ms    1.000ms  100.0%  12.001ms
  //     assemble        3    4.000ms    4.000ms   33.3%   1.333ms
  //
  // with thread min and max where more than one thread ran a region, and a note on the
  // rows with mismatched ends. Durations have three decimals in the largest of s, ms
  // and us that shows them as at least 1, otherwise whole ns. Written as a report is:
  // in one write, a width pads the whole text and is then 0; a failed write sets
  // badbit, and throws only where badbit is in the stream's exceptions().
  TARKEL_TIMER_API friend std::ostream& operator<<(std::ostream& stream,
                                                   const region_report& report);

  // Equal rows in the same order, and as many mismatched ends with no region open.
  TARKEL_TIMER_API friend bool operator==(const region_report& a, const region_report& b);
  friend bool operator!=(const region_report& a, const region_report& b) {
    return !(a == b);
  }

 private:
  friend class detail::region_tree;
  std::vector<row> all_rows;
  std::uint64_t mismatched_outside = 0;  // ends with no region open
};

// Every thread's regions since the start or the last reset_regions(), threads that
// ended included; in a child made by fork(), the parent's too, up to the fork. Regions
// open at the time count up to their thread's last region event. Each thread's tree is
// read under a lock that its thread takes only to add a region it never entered before
// or to take up a new trace, so the threads' regions go on while it reads; it costs
// time linear in the (thread, region) pairs.
TARKEL_TIMER_API region_report collect_regions();

// Starts every count afresh, on every thread. Regions open at the time stay open, and
// count from here.
TARKEL_TIMER_API void reset_regions() noexcept;

// Switches regions on (the default) or off at run time. A region that begins while they
// are off is not counted, not even once they are back on; one that began before ends
// as usual.
TARKEL_TIMER_API void set_regions_enabled(bool enabled) noexcept;

// What regions measure. `thread_cpu` reads the thread's processor time, user and
// system, from CLOCK_THREAD_CPUTIME_ID: a system call on each region event, so that a
// region costs about 17 times what it costs on the wall clock, some 0.8 us in place of
// 50 ns (bench/regions_benchmark.cpp). Each thread takes a change at its next region
// event, and leaves the time since its last one uncounted.
enum class region_clock { wall, thread_cpu };
TARKEL_TIMER_API void set_region_clock(region_clock clock) noexcept;

// Regions nest at most this deep on a thread. Past it, entering a region counts nothing
// and its time goes into the deepest open region, so that recursion keeps a bounded
// tree whose times stay exact.
inline constexpr std::size_t region_depth_limit = 128;

// Writes the table of collect_regions() to standard error when the program exits
// normally (from main or through std::exit), once however often it is called.
TARKEL_TIMER_API void print_regions_at_exit();

// Keeps each thread's last `events_per_thread` region begins and ends from here on, in
// a ring of its own, for write_region_trace(). Starting again empties the rings; 0
// stops tracing. A region costs about 3% more while tracing is on.
TARKEL_TIMER_API void start_region_trace(std::uint32_t events_per_thread) noexcept;

// Writes the kept events as Chrome's trace event format, which Perfetto and
// chrome://tracing open: {"traceEvents":[{"name":..,"ph":"B"|"E","ts":..,"pid":..,
// "tid":..},..]}, ts in microseconds of the regions' clock. An end whose begin left the
// ring is left out. Written as the table is, in one write.
TARKEL_TIMER_API void write_region_trace(std::ostream& stream);

#ifndef TARKEL_TIMER_NO_REGIONS

class region_context;

// The innermost region open on the calling thread.
TARKEL_TIMER_API region_context current_region_context() noexcept;

// Where a thread is in its regions: handed to a task on another thread, so that the
// task's regions count under the region that submitted it. A value, valid for the
// life of the process.
class region_context {
 public:
  region_context() noexcept = default;

 private:
  friend region_context current_region_context() noexcept;
  friend class region_context_scope;
  explicit region_context(detail::region_node* at) noexcept : node(at) {}
  detail::region_node* node = nullptr;  // null: no region open
};

// For its lifetime, the calling thread's regions count under `parent`'s region path,
// as if the regions open where `parent` was taken were open here too:
//
//   auto parent = tarkel::timer::current_region_context();
//   pool.submit([parent] {
//     tarkel::timer::region_context_scope under{parent};
//     TARKEL_REGION("task");  // counts as solve/task where solve was open
//   });
//
// The thread's time in the scope outside its own regions counts as exclusive time of
// that path on this thread; the path's calls stay those of the submitter. Ends inside
// the scope never close the regions above it. Scopes nest, on the thread that made them.
class region_context_scope {
 public:
  TARKEL_TIMER_API explicit region_context_scope(region_context parent) noexcept;
  TARKEL_TIMER_API ~region_context_scope();
  region_context_scope(const region_context_scope&) = delete;
  region_context_scope& operator=(const region_context_scope&) = delete;

 private:
  detail::region_node* saved_current = nullptr;  // null: the scope changed nothing
  detail::region_node* saved_floor = nullptr;
  std::size_t saved_overflow = 0;
};

// A region from its construction to its destruction, on one thread. A name given as a
// `const char*` must have static storage duration, as a string literal has: the region
// keeps the pointer, and finds its tree node by it first. Any other name is copied the
// first time its path is entered.
class region {
 public:
  explicit region(const char* literal_name) noexcept
      : entered(detail::regions_enabled.load(std::memory_order_relaxed)
                    ? detail::enter_region(literal_name)
                    : nullptr) {}
  explicit region(std::string_view name) noexcept
      : entered(detail::regions_enabled.load(std::memory_order_relaxed)
                    ? detail::enter_copied_region(name)
                    : nullptr) {}
  explicit region(const std::string& name) noexcept : region(std::string_view(name)) {}
  ~region() {
    if (entered != nullptr) detail::exit_region(entered);
  }
  region(const region&) = delete;
  region& operator=(const region&) = delete;

 private:
  detail::region_node* entered;  // null: not counted
};

// A region where a scope does not fit. region_end() closes the innermost open region of
// that name; an end that names none, or not the innermost one, counts as mismatched
// (the regions inside the one it names close with it). A `const char*` name must have
// static storage duration, as region's must.
inline void region_begin(const char* literal_name) noexcept {
  if (detail::regions_enabled.load(std::memory_order_relaxed)) {
    detail::enter_region(literal_name);
  }
}
inline void region_begin(std::string_view name) noexcept {
  if (detail::regions_enabled.load(std::memory_order_relaxed)) {
    detail::enter_copied_region(name);
  }
}
inline void region_begin(const std::string& name) noexcept {
  region_begin(std::string_view(name));
}
TARKEL_TIMER_API void region_end(std::string_view name) noexcept;

#else  // TARKEL_TIMER_NO_REGIONS

// The same names as empty inline code, in a namespace of their own, so that these
// translation units and the others of one program never define one class twice.
inline namespace no_regions {
class region_context {};
inline region_context current_region_context() noexcept { return {}; }
class region_context_scope {
 public:
  explicit region_context_scope(region_context) noexcept {}
};
class region {
 public:
  explicit region(const char*) noexcept {}
  explicit region(std::string_view) noexcept {}
  explicit region(const std::string&) noexcept {}
};
inline void region_begin(const char*) noexcept {}
inline void region_begin(std::string_view) noexcept {}
inline void region_begin(const std::string&) noexcept {}
inline void region_end(std::string_view) noexcept {}
}  // namespace no_regions

#endif  // TARKEL_TIMER_NO_REGIONS

}  // namespace tarkel::timer

#define TARKEL_REGION_JOIN_(a, b) a##b
#define TARKEL_REGION_NAME_(line) TARKEL_REGION_JOIN_(tarkel_region_, line)
// A region from here to the end of the enclosing block, named by a string literal.
#define TARKEL_REGION(literal_name) \
  const ::tarkel::timer::region TARKEL_REGION_NAME_(__LINE__) { "" literal_name }

#endif  // TARKEL_TIMER_REGIONS_HPP
