// madvise() for a test executable that refuses MADV_WIPEONFORK, as Linux before 4.14
// does, and passes any other advice to the kernel.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

extern "C" int madvise(void* address, std::size_t length, int advice) noexcept {
  if (advice == MADV_WIPEONFORK) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_madvise, address, length, advice));
}
