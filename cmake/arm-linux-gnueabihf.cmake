# Cross build for 32-bit ARM with hardware floating point (a Raspberry Pi 2
# or later with a 32-bit system; char is unsigned, long and pointers are 32
# bits) with Debian's g++-arm-linux-gnueabihf, tested under qemu-arm:
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(DRAVOLK_CROSS_TRIPLET arm-linux-gnueabihf)
set(DRAVOLK_CROSS_PROCESSOR arm)
set(DRAVOLK_CROSS_QEMU qemu-arm)
set(DRAVOLK_CROSS_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
