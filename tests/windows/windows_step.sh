# shellcheck shell=bash
# Sourced by the Windows steps of tests/ci.d/ (windows.sh, windows_cycle.sh)
# at their start, with the step's arguments ([LINUX_BUILD_DIR], default
# build): the trees, MinGW-w64 and Wine with the packages the step names in
# windows_packages, the Windows build's configuration, and the end of the
# build's Wine servers when the step ends.
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$source_dir"
linux_build=$(realpath -m "${1:-build}")
windows_build=$source_dir/build-windows
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=../support/ci_step.sh
source "$source_dir/tests/support/ci_step.sh"
# shellcheck source=../support/install_missing_packages.sh
source "$source_dir/tests/support/install_missing_packages.sh"
install_missing_packages g++-mingw-w64-x86-64-posix wine64 googletest cmake make "${windows_packages[@]}"
install_only_stop

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
stop_wine() {
  local prefix
  for prefix in "$windows_build/wine-prefix" "$windows_build/wine-prefix-e2e"; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

# Optimised as a user's build is, but without debug information, which
# takes the compiler and the linker half of their time.
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
