// Writes its own peak resident set size in KiB, as the system counts it for this
// program's memory alone: getrusage() also counts what the process held before its exec.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      std::printf("%ld\n", std::atol(line + 6));
      return 0;
    }
  }
  return 1;
}
