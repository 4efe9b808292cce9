# What the Windows cycle tests (cycle_exe.sh, cycle_exe_guards.sh,
# cycle_upgrade.sh, cycle_exe_words.sh and the soak cycle_exe_soak.sh)
# share, sourced after they have set source_dir, windows_build, linux_build
# and needed_files (the programs they run; may be left unset): fail_now,
# the check that those programs and crashmail's tools are there (before
# any Wine starts), one Wine server for all the cases, a scratch directory
# with an empty settings file, fail and win, the netmail every case starts
# from (built with Debian's crashmail) and the reference steps with the
# Linux build that the messages are compared against.
# shellcheck shell=bash

stand_ins=$source_dir/tests/windows/cycle
fixture=$source_dir/tests/support/crashmail_fixture.sh

fail_now() {
  echo "FAIL: $*" >&2
  exit 1
}
for file in ${needed_files[@]+"${needed_files[@]}"}; do
  [ -f "$file" ] || fail_now "$file is missing"
done
for tool in crashmail crashwrite; do
  command -v "$tool" >/dev/null || fail_now "$tool is not installed (Debian package crashmail)"
done

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$windows_build/wine-prefix-cycle}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || true
  "$wineserver" -w
fi
# One server for all the cases, gone when the test is.
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true

# In the build, not in /tmp: Wine shows a folder that others may write to
# everyone's (it cannot show the sticky bit), and the cycle refuses a way
# through one.
scratch=$(mktemp -d "$windows_build/cycle-scratch.XXXXXX")
trap '"$wineserver" -k 2>/dev/null; rm -rf "$scratch"' EXIT
# An empty settings file: nothing of a cycle.conf beside the program reaches a case.
: >"$scratch/empty.conf"
failures=0
ran=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# The Windows name of a Linux path, on Wine's drive Z.
win() {
  local path=${1//\//\\}
  printf 'Z:%s' "$path"
}

# The netmail every case starts from: 2.msg as crashmail leaves it (Sent),
# 3.msg marked Received by an earlier cycle, both to the robot; and what the
# toss brings: 4.msg to 7.msg, two of them to the robot.
base=$scratch/base
bash "$fixture" "$base/netmail" "VORN" >/dev/null || fail_now "crashmail did not build the netmail"
bash "$fixture" --unsent "$base/netmail" "Vorn" >/dev/null || fail_now "crashmail did not build the netmail"
(cd "$base/netmail" && "$linux_build/tests/mark_received" 3.msg >/dev/null) || fail_now "3.msg could not be marked"
cp -a "$base/netmail" "$base/tossed-all"
bash "$fixture" --unsent "$base/tossed-all" "Sysop" " vorn " "VORN BOT" "VORN" >/dev/null ||
  fail_now "crashmail did not toss"
mkdir "$base/toss-mixed" "$base/toss-others"
for number in 4 5 6 7; do cp "$base/tossed-all/$number.msg" "$base/toss-mixed/"; done
cp "$base/tossed-all/4.msg" "$base/tossed-all/6.msg" "$base/toss-others/"

# reference DIR STEPS: the same steps with the Linux build, in DIR (which
# holds netmail/): I Init, M the robot, T Tweek, K, R, X the robot
# removing DV.$$$, O the robot making 5.msg read-only, U dravolk-unsent.
reference() {
  local dir=$1 step
  for step in $2; do
    case $step in
      I) (cd "$dir" && "$linux_build/dravolk" Init netmail) ;;
      M) (cd "$dir" && "$linux_build/tests/mark_received") ;;
      X) (cd "$dir" && "$linux_build/tests/mark_received" && rm DV.\$\$\$) ;;
      O) (cd "$dir" && "$linux_build/tests/mark_received" && chmod a-w netmail/5.msg) ;;
      U) (cd "$dir" && "$linux_build/dravolk-unsent" --address 2:280/1 netmail) ;;
      T | K | R) (cd "$dir" && "$linux_build/dravolk" "$step") ;;
    esac >/dev/null 2>&1
  done
  return 0
}
