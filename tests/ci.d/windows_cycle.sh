#!/usr/bin/env bash
# CI step: the Windows cycle under Wine (the batch file
# examples/windows/cycle.cmd under Wine's cmd, dravolk-cycle.exe, or both),
# with the Windows build's dravolk.exe, dravolk-unsent.exe and stand-in
# robot, against the bytes that the Linux build leaves
# (tests/windows/cycle_cmd.sh, cycle_exe.sh, cycle_exe_guards.sh; paths with
# blanks: cycle_exe_words.sh). Builds only the programs it needs, in the
# Windows build of windows.sh when there is one.
#   usage: tests/ci.d/windows_cycle.sh [LINUX_BUILD_DIR]   (default: build)
windows_packages=(crashmail faketime)
# shellcheck source=../windows/windows_step.sh
source "$(dirname "$0")/../windows/windows_step.sh"

# WINDOWS_CYCLE chooses the cycle under test: cmd (examples/windows/cycle.cmd,
# tests/windows/cycle_cmd.sh), exe (dravolk-cycle.exe, tests/windows/cycle_exe.sh)
# or both (the default).
case ${WINDOWS_CYCLE:-both} in
  cmd) cycle_tests=(cycle_cmd) ;;
  exe) cycle_tests=(cycle_exe cycle_exe_guards cycle_exe_words) ;;
  both) cycle_tests=(cycle_cmd cycle_exe cycle_exe_guards cycle_exe_words) ;;
  *) fail "WINDOWS_CYCLE is cmd, exe or both, not '$WINDOWS_CYCLE'" ;;
esac

cmake --build "$windows_build" -j "$jobs" --target dravolk dravolk-unsent mark_received dravolk-cycle print_arguments
ensure_linux_build "$linux_build" dravolk dravolk-unsent mark_received

# Wine on a busy machine now and then fails to start a program inside cmd
# (the robot then ends with 2, say): each failed case runs once more on
# its own, and a failure that is the case's own fails the second time too.
passed_again=()
for test in "${cycle_tests[@]}"; do
  status=0
  bash "tests/windows/$test.sh" "$windows_build" "$linux_build" 2>&1 | tee "$windows_build/$test.log" || status=$?
  again=()
  if [ "$status" -ne 0 ]; then
    mapfile -t again < <(sed -n 's/^FAIL \[\(.*\)\]: .*/\1/p' "$windows_build/$test.log" | sort -u)
    [ "${#again[@]}" -gt 0 ] || fail "$test under Wine"
    for name in "${again[@]}"; do
      echo "-- once more: $name"
      bash "tests/windows/$test.sh" "$windows_build" "$linux_build" "$name" || fail "$test under Wine: '$name' failed twice"
    done
  fi
  passed_again+=("${again[@]}")
done
# The log's dates as cmd writes them on the days whose form differs most
# from today's (one digit against two, the year's first and last weeks):
# the full cycle once more with Wine's clock set to each by libfaketime.
if [[ " ${cycle_tests[*]} " == *" cycle_cmd "* ]]; then
  for day in 2027-01-01 2027-12-25; do
    echo "-- the full cycle on $day (faketime)"
    second_try faketime "$day 12:00:00" bash tests/windows/cycle_cmd.sh "$windows_build" "$linux_build" \
      "full cycle ending with K" || fail "cycle.cmd under Wine on $day"
  done
fi
echo "-- windows_cycle: ${cycle_tests[*]} under Wine in $((SECONDS - started)) s${passed_again[*]:+ (passed at the second run: ${passed_again[*]})}"
