#!/usr/bin/env bash
# CI step: the batch-file cycle examples/windows/cycle.cmd under Wine's cmd,
# with the Windows build's dravolk.exe, dravolk-unsent.exe and stand-in
# robot, against the bytes that the Linux build leaves
# (tests/windows/cycle_cmd.sh). Builds only the programs it needs, in the
# Windows build of windows.sh when there is one.
#   usage: tests/ci.d/windows_cycle.sh [LINUX_BUILD_DIR]   (default: build)
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cd "$source_dir"
linux_build=$(realpath -m "${1:-build}")
windows_build=$source_dir/build-windows
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=tests/support/install_missing_packages.sh
source "$source_dir/tests/support/install_missing_packages.sh"
install_missing_packages g++-mingw-w64-x86-64-posix wine64 googletest crashmail cmake make

if [ ! -f "$windows_build/CMakeCache.txt" ]; then
  cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
fi
cmake --build "$windows_build" -j "$jobs" --target dravolk dravolk-unsent mark_received
if [ ! -x "$linux_build/tests/mark_received" ] || [ ! -x "$linux_build/dravolk" ] || [ ! -x "$linux_build/dravolk-unsent" ]; then
  [ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target dravolk mark_received dravolk-unsent
fi

bash tests/windows/cycle_cmd.sh "$windows_build" "$linux_build"
echo "-- windows_cycle: cycle.cmd under Wine in $((SECONDS - started)) s"
