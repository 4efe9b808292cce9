# The Windows build's tests, included from tests/CMakeLists.txt: GoogleTest
# built from Debian's sources (MinGW has no package of it), the test files
# that run elsewhere or need a POSIX host left out, and the launcher the
# end-to-end runs use. The toolchain's emulator runs every .exe under Wine.
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Each test executable runs whole under Wine, its cases in one process.
option(DRAVOLK_TEST_WHOLE_EXECUTABLES "One ctest test per test executable, not per case" ON)

# The end-to-end tests, the Linux host's tests and the shell tests are left
# out by name in tests/CMakeLists.txt.

# The Win32 half of support/program_run.h.
set(DRAVOLK_HOST_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/program_run_win32.cpp)

add_executable(joined_tail_launch ${CMAKE_CURRENT_LIST_DIR}/joined_tail_launch.cpp)

# A step that writes down the words it was given (tests/windows/cycle_exe_words.sh).
add_executable(print_arguments ${CMAKE_CURRENT_LIST_DIR}/print_arguments.cpp)
