#!/usr/bin/env bash
# CI step: the batch-file cycle examples/windows/cycle.cmd under Wine's cmd,
# with the Windows build's dravolk.exe, dravolk-unsent.exe and stand-in
# robot, against the bytes that the Linux build leaves
# (tests/windows/cycle_cmd.sh). Builds only the programs it needs, in the
# Windows build of windows.sh when there is one.
#   usage: tests/ci.d/windows_cycle.sh [LINUX_BUILD_DIR]   (default: build)
windows_packages=(crashmail)
# shellcheck source=../windows/windows_step.sh
source "$(dirname "$0")/../windows/windows_step.sh"

cmake --build "$windows_build" -j "$jobs" --target dravolk dravolk-unsent mark_received
ensure_linux_build "$linux_build" dravolk dravolk-unsent mark_received

bash tests/windows/cycle_cmd.sh "$windows_build" "$linux_build"
echo "-- windows_cycle: cycle.cmd under Wine in $((SECONDS - started)) s"
