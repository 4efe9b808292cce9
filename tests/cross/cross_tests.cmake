# The tests of a Linux cross build (cmake/*-linux-gnu*.cmake), included from
# tests/CMakeLists.txt: GoogleTest built for the target from Debian's
# sources, as the Windows build does, and the program run under the same
# qemu-user as the tests. The toolchain's emulator runs every test
# executable; a test that starts dravolk itself is a target process that
# cannot exec a target binary, so it starts qemu-user (a host binary) with
# the program, through DRAVOLK_TEST_LAUNCHER.
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# qemu-user's -L shows the target's root (/usr/TRIPLET) where the program
# opens "/" itself, so walking down from the real root cannot be tested here.
set(qemu_limits LinuxResolution.AbsoluteNameIsMatchedFromTheRoot)
list(JOIN qemu_limits ":" qemu_limits)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
set(DRAVOLK_TEST_DISCOVERY_OPTIONS TEST_FILTER "-${qemu_limits}"
  PROPERTIES ENVIRONMENT "DRAVOLK_TEST_LAUNCHER=${launcher}")

# The fault sweep puts a preload shim under the program; under qemu-user the
# target's loader would have to take LD_PRELOAD from a child that the sweep
# starts itself, and the sweep compares traces of the host's own calls.
set(DRAVOLK_CROSS_LEFT_OUT_TESTS fault_sweep_test)
