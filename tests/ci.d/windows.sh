#!/usr/bin/env bash
# CI step: the Windows build. Cross-builds dravolk.exe and the unit tests
# with MinGW-w64, runs the unit tests and the Windows-only cases under Wine,
# then reruns the end-to-end tests of the Linux build against dravolk.exe.
#   usage: tests/ci.d/windows.sh [LINUX_BUILD_DIR]   (default: build)
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cd "$source_dir"
linux_build=$(realpath -m "${1:-build}")
windows_build=$source_dir/build-windows
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake make)
# shellcheck source=tests/support/install_missing_packages.sh
source "$source_dir/tests/support/install_missing_packages.sh"
install_missing_packages "${packages[@]}"

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
stop_wine() {
  for prefix in "$windows_build/wine-prefix" "$windows_build/wine-prefix-e2e"; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

echo "-- cross build"
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$windows_build" -j "$jobs"
[ -f "$windows_build/dravolk.exe" ] || fail "no dravolk.exe"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  # Static: the .exe must not need MinGW's own DLLs beside it.
  if x86_64-w64-mingw32-objdump -p "$windows_build/dravolk.exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
    fail "dravolk.exe needs MinGW DLLs"
  fi
fi

echo "-- unit tests and Windows-only cases under Wine"
# The 32,699 files of the name list's limit take Wine minutes to make; the
# same listing code meets them in the Linux build. Under load a test
# process now and then dies as Wine starts it, before the test prints a
# line: each failed test gets one more run, and a failure that is the
# test's own fails the second time too.
ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 \
  -E '^MessageListingTest\.ManyNamesGrowTheNameListUntilItWouldPassSixteenBits$' | tee "$windows_build/ctest.log"
wine_unit=$(sed -n 's/.* tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$windows_build/ctest.log")

echo "-- end-to-end tests of the Linux build against dravolk.exe"
if [ ! -d "$linux_build/tests" ]; then
  cmake -S . -B "$linux_build" >/dev/null
  cmake --build "$linux_build" -j "$jobs"
fi
export DRAVOLK_TEST_LAUNCHER="bash $source_dir/tests/windows/wine-run.sh --as-linux-caller"
export DRAVOLK_TEST_PROGRAM="$windows_build/dravolk.exe"
export DRAVOLK_TEST_HOST_FOLDS_CASE=1
# What Wine cannot show, and cases that run the Linux program itself:
# - Wine shows a Unix symbolic link to a file as the file, so a link at
#   DV.$$$ cannot be told from one (real Windows shows a reparse point);
# - the console cases exec the Linux binary directly; their Windows
#   counterparts are WindowsConsole.* in windows_host_test.
wine_limits="InitPassTest.ASymbolicLinkAtThePendingListIsRefusedAndLeftAsItIs"
wine_limits+=":HostileList.ListLinkedFromElsewhereIsNeitherReadNorWrittenThrough"
wine_limits+=":ConsoleNeverFails.*"
wine_e2e=0
while read -r name; do
  [ -x "$linux_build/tests/$name" ] || fail "$linux_build/tests/$name is not built"
  log="$windows_build/$name.wine.log"
  if ! (cd "$linux_build/tests" && "./$name" --gtest_filter="-$wine_limits") >"$log" 2>&1; then
    cat "$log"
    fail "$name against dravolk.exe"
  fi
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log")
  echo "   $name: ${ran:-0} cases"
  wine_e2e=$((wine_e2e + ${ran:-0}))
done <"$linux_build/tests/end_to_end_tests.txt"

echo "-- shell tests of the Linux build against dravolk.exe"
wrapper_dir=$(mktemp -d)
trap 'stop_wine; rm -rf "$wrapper_dir"' EXIT
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$DRAVOLK_TEST_LAUNCHER" "$DRAVOLK_TEST_PROGRAM" >"$wrapper_dir/dravolk"
chmod +x "$wrapper_dir/dravolk"
wine_shell=0
for script in tests/shell/*.sh; do
  grep -q 'DRAVOLK_BINARY' "$script" || continue
  DRAVOLK_BINARY="$wrapper_dir/dravolk" DRAVOLK_SOURCE_DIR="$source_dir" DRAVOLK_BUILD_DIR="$linux_build" \
    bash "$script" || fail "$(basename "$script") against dravolk.exe"
  wine_shell=$((wine_shell + 1))
done

elapsed=$((SECONDS - started))
echo "-- Windows: ${wine_unit:-0} tests under Wine; against dravolk.exe ${wine_e2e} end-to-end cases" \
  "and shell scripts: ${wine_shell}; in $((elapsed / 60)) min $((elapsed % 60)) s"
