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

# Left out, first, the end-to-end test files (those that call runDravolk):
# tests/ci.d/windows.sh runs them from the Linux build against dravolk.exe
# under Wine, so that both builds are held to the very same cases. Then the
# files that need a POSIX host (fork, pipes, signals, the Linux host layer)
# and the shell scripts, which run a Linux program.
file(GLOB DRAVOLK_ALL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
set(DRAVOLK_LEFT_OUT_TESTS "")
foreach(test_file ${DRAVOLK_ALL_TESTS})
  file(STRINGS ${test_file} runs REGEX "runDravolk\\(")
  if(runs)
    list(APPEND DRAVOLK_LEFT_OUT_TESTS ${test_file})
  endif()
endforeach()
file(GLOB DRAVOLK_SHELL_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shell/*.sh)
# Every linux_*_test.cpp tests the Linux host layer and is left out by its name.
file(GLOB DRAVOLK_LINUX_HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux_*_test.cpp)
list(APPEND DRAVOLK_LEFT_OUT_TESTS ${DRAVOLK_SHELL_SCRIPTS} ${DRAVOLK_LINUX_HOST_TESTS}
  ${CMAKE_CURRENT_SOURCE_DIR}/fault_sweep_test.cpp)

# The Win32 half of support/program_run.h.
set(DRAVOLK_HOST_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/program_run_win32.cpp)

add_executable(joined_tail_launch ${CMAKE_CURRENT_LIST_DIR}/joined_tail_launch.cpp)
