# The Windows build's tests, included from tests/CMakeLists.txt: GoogleTest
# built from Debian's sources (MinGW has no package of it), the test files
# that need a POSIX host left out, and the small programs the Windows
# scripts run. The toolchain's emulator runs every .exe under Wine.
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Left out: they fork, use pipes, /dev, signals or the Linux host layer, or
# are shell scripts run with a Linux program. Their end-to-end cases run
# from the Linux build against dravolk.exe instead (tests/ci.d/windows.sh).
file(GLOB DRAVOLK_LEFT_OUT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shell/*.sh)
list(APPEND DRAVOLK_LEFT_OUT_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/linux_file_system_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/linux_host_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cycle_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fault_sweep_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/init_pass_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/spine_e2e_test.cpp)

# The Win32 half of support/program_run.h.
set(DRAVOLK_HOST_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/program_run_win32.cpp)

add_executable(joined_tail_launch ${CMAKE_CURRENT_LIST_DIR}/joined_tail_launch.cpp)
