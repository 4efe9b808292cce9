#!/usr/bin/env bash
# A fault soak of dravolk-cycle.exe under Wine: STARTS starts, each with
# a random fault or none: the robot exits 1, hangs past ROBOT_TIMEOUT, or
# has its cycle killed while it runs (its job takes it along); the toss
# fails; a second start comes while one runs. New mail (two messages to
# the robot, one to a person) is tossed in now and then. HOLD_RETRY is 1,
# and --clear is never run: clean starts at the end drain the node. Then
# every message is counted: each one to the robot handled exactly once by
# each configuration and gone after K, each one to a person as it came.
# Not part of the suite (it is random and takes minutes); by hand:
#   tests/windows/cycle_exe_soak.sh WINDOWS_BUILD LINUX_BUILD [STARTS] [SEED]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_exe_soak.sh WINDOWS_BUILD LINUX_BUILD [STARTS] [SEED]}")
linux_build=$(realpath "${2:?usage: cycle_exe_soak.sh WINDOWS_BUILD LINUX_BUILD [STARTS] [SEED]}")
starts=${3:-150}
RANDOM=${4:-11}
cycle_exe=$windows_build/dravolk-cycle.exe
configs="cf1 cf2 cf3"
# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"
# SOAK_KEEP=1 keeps the node's folder for a look afterwards.
if [ "${SOAK_KEEP:-}" = 1 ]; then
  trap '"$wineserver" -k 2>/dev/null; echo "cycle_exe_soak: kept $scratch"' EXIT
fi

# The mail: one message to a person and one to the robot, as crashmail
# tossed them (the shared fixture's 4.msg and 7.msg).
person_mail=$base/tossed-all/4.msg
robot_mail=$base/tossed-all/7.msg
[ -f "$robot_mail" ] && [ -f "$person_mail" ] || fail_now "the fixture brought no mail to toss"

dir=$scratch/node
mkdir -p "$dir/spool/netmail" "$dir/toss"
: >"$dir/empty.conf"
: >"$dir/handled"
next_number=100
robot_numbers=()
person_numbers=()
new_mail() {
  cp "$robot_mail" "$dir/toss/$next_number.msg"
  cp "$robot_mail" "$dir/toss/$((next_number + 1)).msg"
  cp "$person_mail" "$dir/toss/$((next_number + 2)).msg"
  robot_numbers+=("$next_number" "$((next_number + 1))")
  person_numbers+=("$((next_number + 2))")
  next_number=$((next_number + 3))
}

# start [NAME=VALUE ...]: one start; its status in $status. Its number is
# counted in a file, so that a start in the background has one of its own
# too (and with it its own FAULT_DONE: its robot's first run has the fault).
start() {
  local start_number
  start_number=$(($(cat "$dir/starts" 2>/dev/null || echo 0) + 1))
  echo "$start_number" >"$dir/starts"
  env DRAVOLK_CYCLE_CONF="$(win "$dir/empty.conf")" \
    ROBOT="$(win "$stand_ins/soak_robot.cmd")" ROBOT_CONFIGS="$configs" ROBOT_OK=0 ROBOT_TIMEOUT=3 \
    TOSS="$(win "$stand_ins/toss.cmd")" SCAN="$(win "$stand_ins/scan.cmd")" TOSS_OK=0 \
    DRAVOLK="$(win "$windows_build/dravolk.exe")" \
    NETMAIL_DIR="$(win "$dir/spool/netmail")" WORK_DIR="$(win "$dir/spool")" LOG_FILE="$(win "$dir/cycle.log")" \
    FINAL_PASS=K LOCK_WAIT=0 RESUME_ATTEMPTS=2 HOLD_RETRY=1 CLEAR_SENT_AFTER_TOSS=no SYSLOG=no TOSS_BUSY_FILE= \
    TOSS_INTO="$(win "$dir/spool/netmail")" MARK_RECEIVED="$(win "$windows_build/tests/mark_received.exe")" \
    STEP_LOG="$(win "$dir/steps")" TOSSED="$(win "$dir/toss")" HANDLED="$(win "$dir/handled")" \
    FAULT_DONE="$(win "$dir/fault.$start_number")" SOAK_HANG=20 SOAK_SLEEP=3 "$@" \
    "$wine" "$cycle_exe" </dev/null >>"$dir/stdout" 2>>"$dir/stderr"
}

robot_runs() { grep -c '^robot' "$dir/steps" 2>/dev/null || echo 0; }

declare -A ends=()
faults=(none none none none none exit1 hang kill toss-fails overlap)
for ((round = 1; round <= starts; round++)); do
  [ $((RANDOM % 10)) -lt 4 ] && new_mail
  fault=${faults[RANDOM % ${#faults[@]}]}
  case $fault in
    none) start; status=$? ;;
    exit1 | hang) start SOAK_FAULT="$fault"; status=$? ;;
    toss-fails) start TOSS_FAULT=1; status=$? ;;
    kill | overlap)
      before=$(robot_runs)
      start SOAK_FAULT=sleep &
      first=$!
      for _ in $(seq 60); do [ "$(robot_runs)" -gt "$before" ] && break; sleep 0.1; done
      if [ "$fault" = kill ]; then
        victim=$(pgrep -P "$first" | head -n 1)
        [ -n "$victim" ] && kill -KILL "$victim"
        { wait "$first"; } 2>/dev/null
        status=killed
      else
        start
        second=$?
        ends["second $second"]=$((${ends["second $second"]:-0} + 1))
        wait "$first"
        status=$?
      fi
      ;;
  esac
  ends["$fault $status"]=$((${ends["$fault $status"]:-0} + 1))
done

# Clean starts until the node is drained: no list pending, no record left.
drain=0
for _ in $(seq 40); do
  drain=$((drain + 1))
  start
  status=$?
  [ "$status" -eq 0 ] && [ ! -e "$dir/spool/dravolk-cycle.state" ] && [ -z "$(ls "$dir/toss")" ] && break
  sleep 1
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
[ "$status" -eq 0 ] || fail "the node was not drained: the last start ended with $status"
tr -d '\r' <"$dir/handled" | sed 's/ *$//' >"$dir/handled.lf"
doubled=0
missing=0
for number in "${robot_numbers[@]}"; do
  for config in $configs; do
    count=$(grep -c -- "^-C$config .*[\\/]$number\.msg$" "$dir/handled.lf")
    if [ "$count" -eq 0 ]; then
      missing=$((missing + 1))
      echo "  $number.msg was never handled by $config" >&2
    elif [ "$count" -gt 1 ]; then
      doubled=$((doubled + 1))
      echo "  $number.msg was handled $count times by $config" >&2
    fi
  done
  [ ! -e "$dir/spool/netmail/$number.msg" ] || fail "$number.msg to the robot is still there after K"
done
for number in "${person_numbers[@]}"; do
  cmp -s "$person_mail" "$dir/spool/netmail/$number.msg" || fail "$number.msg to a person was lost or changed"
done
[ "$doubled" -eq 0 ] || fail "$doubled handlings of a message by a configuration were doubled"
[ "$missing" -eq 0 ] || fail "$missing handlings of a message by a configuration are missing"
echo "cycle_exe_soak: $starts starts (then $drain to drain), ${#robot_numbers[@]} messages to the robot," \
  "${#person_numbers[@]} to a person; doubled $doubled, missing $missing"
for key in "${!ends[@]}"; do echo "  $key: ${ends[$key]}"; done | sort
[ "$failures" -eq 0 ]
