// The quantities that the system tells of a finished command beyond its times, as the
// verbose report, GNU time's directives and the JSON report show them.
#ifndef TARKEL_TIMER_TOOLS_USAGE_QUANTITIES_HPP
#define TARKEL_TIMER_TOOLS_USAGE_QUANTITIES_HPP

#include "finished_command.hpp"

namespace tarkel::tool {

// One quantity: its line in the verbose report, its JSON key, and GNU time's directive
// for it where the tool reads that directive as GNU time does.
struct usage_quantity {
  const char* label;  // GNU time's
  const char* key;    // snake_case, for JSON
  char directive;     // or '\0' where the letter means something else here
  long (*value)(const finished_command& command);
};

// Every quantity, in the order of GNU time's verbose report, which puts them between
// the elapsed time and the exit status.
extern const usage_quantity usage_quantities[17];

// The quantity that `directive` names, or null.
const usage_quantity* usage_quantity_of(char directive);

}  // namespace tarkel::tool

#endif  // TARKEL_TIMER_TOOLS_USAGE_QUANTITIES_HPP
