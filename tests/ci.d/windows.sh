#!/usr/bin/env bash
# CI step: the Windows build. Cross-builds dravolk.exe and the unit tests
# with MinGW-w64, runs the unit tests and the Windows-only cases under Wine,
# then reruns the end-to-end tests and the shell tests of the Linux build
# against dravolk.exe.
#   usage: tests/ci.d/windows.sh [LINUX_BUILD_DIR]   (default: build)
windows_packages=()
# shellcheck source=../windows/windows_step.sh
source "$(dirname "$0")/../windows/windows_step.sh"

echo "-- cross build"
cmake --build "$windows_build" -j "$jobs"
[ -f "$windows_build/dravolk.exe" ] || fail "no dravolk.exe"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  # Static: the .exe must not need MinGW's own DLLs beside it.
  if x86_64-w64-mingw32-objdump -p "$windows_build/dravolk.exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
    fail "dravolk.exe needs MinGW DLLs"
  fi
fi

echo "-- unit tests and Windows-only cases under Wine"
# Each test executable runs whole, in one Wine process (tests/windows/
# windows_tests.cmake). The 32,699 files of the name list's limit take Wine
# minutes to make; the same listing code meets them in the Linux build.
# Under load a test process now and then dies as Wine starts it, before the
# test prints a line: each failed executable gets one more run, and a
# failure that is a test's own fails the second time too.
left_out=MessageListingTest.ManyNamesGrowTheNameListUntilItWouldPassSixteenBits
GTEST_FILTER="-$left_out" ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 300 \
  --repeat until-pass:2 | tee "$windows_build/ctest.log"
echo "SKIP: $left_out under Wine: Wine takes minutes to make its 32,699 files; the Linux build runs it"
{ read -r wine_unit; cat; } < <(whole_executable_cases "$windows_build")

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
echo "   and the shell tests of the Linux build against it, at the same time"
launcher_wrapper "$windows_build/wrapper" "$DRAVOLK_TEST_LAUNCHER" "$DRAVOLK_TEST_PROGRAM"
run_against "$linux_build" "$windows_build" "$wine_limits" "$windows_build/wrapper/dravolk" ||
  fail "the end-to-end and shell tests against dravolk.exe"

elapsed=$((SECONDS - started))
echo "-- Windows: ${wine_unit:-0} unit cases under Wine; against dravolk.exe ${end_to_end_cases} end-to-end cases" \
  "and shell scripts: ${shell_scripts}; in $((elapsed / 60)) min $((elapsed % 60)) s"
