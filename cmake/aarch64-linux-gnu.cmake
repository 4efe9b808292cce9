# Cross build for 64-bit ARM (a Raspberry Pi 3, 4 or 5 with a 64-bit system;
# char is unsigned) with Debian's g++-aarch64-linux-gnu, tested under
# qemu-aarch64 (Debian's qemu-user):
#   cmake -S . -B build-aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(DRAVOLK_CROSS_TRIPLET aarch64-linux-gnu)
set(DRAVOLK_CROSS_PROCESSOR aarch64)
set(DRAVOLK_CROSS_QEMU qemu-aarch64)
set(DRAVOLK_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
