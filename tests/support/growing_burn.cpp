// Uses processor time that grows with each run, as a program does on a machine that
// slows down: reads the number of runs so far from COUNT_FILE and adds one to it, then
// spins until the process has used MILLISECONDS * FACTOR * (1 + GROWTH * runs / RUNS)
// of processor time, counted from its start. Two of them that share COUNT_FILE, one with
// a FACTOR 1.1 times the other's, differ by that factor at every moment.
//
//   growing_burn COUNT_FILE MILLISECONDS FACTOR GROWTH RUNS
#include <time.h>

#include <cstdlib>
#include <fstream>

#include "burn_cpu.hpp"

namespace {

double used_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The runs counted in `file` before this one, which it then counts.
long counted_run(const char* file) {
  long runs = 0;
  std::ifstream(file) >> runs;
  std::ofstream(file) << runs + 1 << "\n";
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const double runs = static_cast<double>(counted_run(argv[1]));
  const double seconds = std::atof(argv[2]) / 1000 * std::atof(argv[3]) *
                         (1 + std::atof(argv[4]) * runs / std::atof(argv[5]));
  // Short stretches between the clock's readings, so that the time overshoots by
  // microseconds.
  while (used_seconds() < seconds) tarkel_test::spin(10'000);
  return 0;
}
