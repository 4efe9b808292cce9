# Cross build for IBM Z (big-endian; char is unsigned) with Debian's
# g++-s390x-linux-gnu, tested under qemu-s390x (Debian's qemu-user):
#   cmake -S . -B build-s390x-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(DRAVOLK_CROSS_TRIPLET s390x-linux-gnu)
set(DRAVOLK_CROSS_PROCESSOR s390x)
set(DRAVOLK_CROSS_QEMU qemu-s390x)
set(DRAVOLK_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
