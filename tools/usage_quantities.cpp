/*
 * Describes each reported quantity in one table, pairing its names with a function that computes
 * it from a finished command. Some entries read a single usage field, the memory averages go
 * through average(), and the page size comes from the system whatever the command was.
 * usage_quantity_of() searches the same table, so an entry's letter is what makes it reachable as
 * a directive.
 */
#include "usage_quantities.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace tarkel::tool {
namespace {

// The system's unit differs: 2,097,152 on macOS and 2048 elsewhere both come out as 2048 KiB.
long max_resident_kib(const finished_command& command) {
#ifdef __APPLE__
  return command.usage.ru_maxrss / 1024;  // in bytes there
#else
  return command.usage.ru_maxrss;
#endif
}

// The "average" sizes are integrals over the processor time, in KiB times ticks; GNU
// time divides them by that time in hundredths of a second. Linux keeps none: all 0.
long average(long integral, const finished_command& command) {
  // The times are in nanoseconds, 10,000,000 to a hundredth of a second. With 1.2 s user and 0.3 s
  // system this is 150, and an integral of 300,000 averages 2000.
  const auto hundredths = (command.times.user + command.times.system) / 10'000'000;
  // Less than 10 ms of processor time truncates to 0 hundredths, which must not become a divisor.
  return hundredths == 0 ? 0 : static_cast<long>(integral / hundredths);
}

}  // namespace

// The size is also in the header's declaration, and both must change with the entries: with too
// few, the remainder would hold null names and a null function.
const usage_quantity usage_quantities[17] = {
    {"Average shared text size (kbytes)", "average_shared_text_kib", 'X',
     [](const finished_command& c) { return average(c.usage.ru_ixrss, c); }},
    {"Average unshared data size (kbytes)", "average_unshared_data_kib", 'D',
     [](const finished_command& c) {
       // The stack counts as unshared data here, besides having its own entry.
       return average(c.usage.ru_idrss + c.usage.ru_isrss, c);
     }},
    {"Average stack size (kbytes)", "average_stack_kib", '\0',
     [](const finished_command& c) { return average(c.usage.ru_isrss, c); }},
    {"Average total size (kbytes)", "average_total_kib", 'K',
     [](const finished_command& c) {
       // Adding before dividing truncates once: three integrals of 150 over 100 hundredths give 4,
       // not 1 + 1 + 1.
       return average(c.usage.ru_ixrss + c.usage.ru_idrss + c.usage.ru_isrss, c);
     }},
    {"Maximum resident set size (kbytes)", "max_resident_kib", 'M', max_resident_kib},
    {"Average resident set size (kbytes)", "average_resident_kib", '\0',
     [](const finished_command& c) { return average(c.usage.ru_idrss, c); }},
    {"Major (requiring I/O) page faults", "major_page_faults", 'F',
     [](const finished_command& c) { return c.usage.ru_majflt; }},
    {"Minor (reclaiming a frame) page faults", "minor_page_faults", 'R',
     [](const finished_command& c) { return c.usage.ru_minflt; }},
    {"Voluntary context switches", "voluntary_context_switches", '\0',
     [](const finished_command& c) { return c.usage.ru_nvcsw; }},
    {"Involuntary context switches", "involuntary_context_switches", 'c',
     [](const finished_command& c) { return c.usage.ru_nivcsw; }},
    {"Swaps", "swaps", 'W', [](const finished_command& c) { return c.usage.ru_nswap; }},
    {"File system inputs", "file_system_inputs", 'I',
     [](const finished_command& c) { return c.usage.ru_inblock; }},
    {"File system outputs", "file_system_outputs", 'O',
     [](const finished_command& c) { return c.usage.ru_oublock; }},
    {"Socket messages sent", "socket_messages_sent", '\0',
     [](const finished_command& c) { return c.usage.ru_msgsnd; }},
    {"Socket messages received", "socket_messages_received", 'r',
     [](const finished_command& c) { return c.usage.ru_msgrcv; }},
    {"Signals delivered", "signals_delivered", 'k',
     [](const finished_command& c) { return c.usage.ru_nsignals; }},
    {"Page size (bytes)", "page_size_bytes", 'Z',
     [](const finished_command&) { return ::sysconf(_SC_PAGESIZE); }},
};

const usage_quantity* usage_quantity_of(char directive) {
  // Entries without a directive hold this character, so the search would otherwise return the
  // first of them, the average stack size.
  if (directive == '\0') return nullptr;
  const auto* found =
      std::find_if(std::begin(usage_quantities), std::end(usage_quantities),
                   [&](const usage_quantity& q) { return q.directive == directive; });
  return found == std::end(usage_quantities) ? nullptr : found;
}

}  // namespace tarkel::tool
