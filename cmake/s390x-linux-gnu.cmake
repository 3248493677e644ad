# Cross build for s390x, 64-bit and big-endian, with Debian's g++-12-s390x-linux-gnu.
# Programs built here, the tests among them, run under qemu-user on the cross
# toolchain's own C and C++ libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++-12)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x -L /usr/s390x-linux-gnu)
