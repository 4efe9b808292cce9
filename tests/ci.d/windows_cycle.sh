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

# Wine on a busy machine now and then fails to start a program inside cmd
# (the robot then ends with 2, say): each failed case runs once more on
# its own, and a failure that is the case's own fails the second time too.
status=0
bash tests/windows/cycle_cmd.sh "$windows_build" "$linux_build" 2>&1 | tee "$windows_build/cycle_cmd.log" || status=$?
again=()
if [ "$status" -ne 0 ]; then
  mapfile -t again < <(sed -n 's/^FAIL \[\(.*\)\]: .*/\1/p' "$windows_build/cycle_cmd.log" | sort -u)
  [ "${#again[@]}" -gt 0 ] || fail "cycle.cmd under Wine"
  for name in "${again[@]}"; do
    echo "-- once more: $name"
    bash tests/windows/cycle_cmd.sh "$windows_build" "$linux_build" "$name" || fail "cycle.cmd under Wine: '$name' failed twice"
  done
fi
echo "-- windows_cycle: cycle.cmd under Wine in $((SECONDS - started)) s${again[*]:+ (passed at the second run: ${again[*]})}"
