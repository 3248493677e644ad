// The library's version and the mark of its exported declarations.
#ifndef TARKEL_TIMER_CONFIG_HPP
#define TARKEL_TIMER_CONFIG_HPP

// The library's version. The build reads it from here, so the packages, the CMake
// package and tarkel-time --version carry the same numbers.
#define TARKEL_TIMER_VERSION_MAJOR 1
#define TARKEL_TIMER_VERSION_MINOR 4
#define TARKEL_TIMER_VERSION_PATCH 0

#define TARKEL_TIMER_API __attribute__((visibility("default")))

#endif  // TARKEL_TIMER_CONFIG_HPP
