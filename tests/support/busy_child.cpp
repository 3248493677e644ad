// Spins in user mode for the given number of milliseconds of processor time, after
// touching every page of the given number of MiB.
//
//   busy_child [MILLISECONDS [MIB]]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "burn_cpu.hpp"

int main(int argc, char** argv) {
  const long long mib = argc > 2 ? std::atoll(argv[2]) : 0;
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  const std::unique_ptr<char[]> memory(new char[size]);
  std::memset(memory.get(), 1, size);
  tarkel_test::burn_cpu(std::chrono::milliseconds(argc > 1 ? std::atoll(argv[1]) : 100));
  return size > 0 && memory[size - 1] != 1;  // a read, so that the pages stay touched
}
