// A scoped timer's call from its destructor, safe on a thread being cancelled or
// ending. Not part of the API: <tarkel/scoped_timer.hpp> uses it.
#ifndef TARKEL_TIMER_DETAIL_DESTRUCTOR_CALL_HPP
#define TARKEL_TIMER_DETAIL_DESTRUCTOR_CALL_HPP

#include <cxxabi.h>

#include "tarkel/detail/cancellation_deferred.hpp"

namespace tarkel::timer::detail {

// Calls `callable(argument)` with the thread's cancellation deferred until the call
// ends. A C++ exception from it is discarded; the unwind of a thread that ends, which is
// no C++ exception, goes on.
template <typename Callable, typename Argument>
void call_from_destructor(Callable& callable, const Argument& argument) {
  const cancellation_deferred deferred;
  try {
    callable(argument);
  } catch (...) {
    if (abi::__cxa_current_exception_type() == nullptr) throw;
  }
}

}  // namespace tarkel::timer::detail

#endif  // TARKEL_TIMER_DETAIL_DESTRUCTOR_CALL_HPP
