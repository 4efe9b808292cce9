# The part that the Linux cross toolchains share; each one sets
# DRAVOLK_CROSS_TRIPLET, DRAVOLK_CROSS_PROCESSOR, DRAVOLK_CROSS_QEMU,
# DRAVOLK_CROSS_LOADER, then includes this
# file. Debian's cross compilers keep the target's C library and C++
# runtime under /usr/TRIPLET, the root that CMake searches and where the
# target's programs find their libraries when they run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DRAVOLK_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${DRAVOLK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DRAVOLK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DRAVOLK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the target's executables under qemu-user,
# started through the target's own loader with the libraries of
# /usr/TRIPLET. Not with qemu's -L /usr/TRIPLET: that shows /usr/TRIPLET
# wherever the program opens "/" itself, and the program walks every
# absolute name down from "/".
set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVOLK_CROSS_QEMU}
  /usr/${DRAVOLK_CROSS_TRIPLET}/lib/${DRAVOLK_CROSS_LOADER} --library-path /usr/${DRAVOLK_CROSS_TRIPLET}/lib)
