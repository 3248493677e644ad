// Spins in user mode for the given number of milliseconds of processor time.
#include <chrono>
#include <cstdlib>

#include "burn_cpu.hpp"

int main(int argc, char** argv) {
  tarkel_test::burn_cpu(std::chrono::milliseconds(argc > 1 ? std::atoll(argv[1]) : 100));
}
