#!/usr/bin/env bash
# CI step: the Windows cycle under Wine: dravolk-cycle.exe with the Windows
# build's dravolk.exe, dravolk-unsent.exe and stand-in robot, against the
# bytes that the Linux build leaves (tests/windows/cycle_exe.sh; the guards,
# defaults and resumes of the Linux cycle: cycle_exe_guards.sh; paths with
# blanks: cycle_exe_words.sh), and the move from the former batch-file cycle
# (tests/windows/cycle_upgrade.sh). Builds only the programs it needs, in the
# Windows build of windows.sh when there is one.
#   usage: tests/ci.d/windows_cycle.sh [LINUX_BUILD_DIR]   (default: build)
windows_packages=(crashmail)
# shellcheck source=../windows/windows_step.sh
source "$(dirname "$0")/../windows/windows_step.sh"

cycle_tests=(cycle_exe cycle_exe_guards cycle_exe_words cycle_upgrade)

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
echo "-- windows_cycle: ${cycle_tests[*]} under Wine in $((SECONDS - started)) s${passed_again[*]:+ (passed at the second run: ${passed_again[*]})}"
