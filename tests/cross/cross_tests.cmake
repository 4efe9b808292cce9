# The tests of a Linux cross build (cmake/*-linux-gnu*.cmake), included from
# tests/CMakeLists.txt: GoogleTest built for the target from Debian's
# sources, as the Windows build does, and the program run under the same
# qemu-user as the tests. The toolchain's emulator runs every test
# executable; a test that starts dravolk itself is a target process that
# cannot exec a target binary, so it starts qemu-user (a host binary) with
# the program, through DRAVOLK_TEST_LAUNCHER.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  # A multiarch libgtest-dev of the target, as a Debian cross build has it.
  find_package(GTest REQUIRED)
endif()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Each test executable runs whole under qemu-user, its cases in one process.
  option(DRAVOLK_TEST_WHOLE_EXECUTABLES "One ctest test per test executable, not per case" ON)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " launcher)
  set(DRAVOLK_TEST_DISCOVERY_OPTIONS PROPERTIES ENVIRONMENT "DRAVOLK_TEST_LAUNCHER=${launcher}")
  # For tests/ci.d/cross.sh, which runs the Linux build's tests with it.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/test_launcher.txt "${launcher}\n")
endif()

# The fault sweep starts the program itself with the fault shim in
# LD_PRELOAD: from under qemu-user it cannot exec a target program, and
# through qemu-user the host's loader would meet the target's shim first.
# The address-space limit of the resource test would bound qemu-user's own
# reservation of the target's memory, not the program's.
# The hard-link case changes a setting of the whole machine, and the three
# targets' tests run at once: one target could save the value another has
# just changed and put that back. The rule it pins is host-neutral code,
# and the native suites run it.
set(DRAVOLK_CROSS_LEFT_OUT_TESTS fault_sweep_test resource_limits_test linux_hard_link_test)
