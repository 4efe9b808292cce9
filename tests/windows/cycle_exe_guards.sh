#!/usr/bin/env bash
# What the Windows cycle must do as the Linux one does, beyond the course
# of a cycle that cycle_exe.sh runs: the guards around the tosser (less room
# than MIN_FREE_KB, an empty message after the toss), the number warning
# and renumbering, the scan when Init finds nothing, the log levels,
# CLEAR_SENT_AFTER_TOSS=yes by default (so that crashmail's Sent mark never
# makes every cycle a silent no-op), a resumed robot run without a Tweek
# before it, and a cycle killed after its final pass. Run under Wine with dravolk-cycle.exe,
# dravolk.exe and the stand-ins of tests/windows/cycle/.
#
#   usage: cycle_exe_guards.sh WINDOWS_BUILD LINUX_BUILD [CASE_NAME_PATTERN]
# CYCLE_EXE names another program (an unpacked release, say); one whose
# name ends in .cmd is run by Wine's cmd. WINEPREFIX another Wine prefix
# (default: WINDOWS_BUILD/wine-prefix-cycle).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_exe_guards.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
linux_build=$(realpath "${2:?usage: cycle_exe_guards.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
only=${3:-}
cycle_exe=$(realpath -m "${CYCLE_EXE:-$windows_build/dravolk-cycle.exe}")
dravolk_exe=$windows_build/dravolk.exe
unsent_exe=$windows_build/dravolk-unsent.exe
robot_exe=$windows_build/tests/mark_received.exe
needed_files=("$cycle_exe" "$dravolk_exe" "$unsent_exe" "$robot_exe" "$linux_build/dravolk" "$linux_build/tests/mark_received")
# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"
runner=() conf=(DRAVOLK_CYCLE_CONF="$(win "$scratch/empty.conf")")
# A batch file: run by cmd, with the settings file beside it.
[[ $cycle_exe == *.cmd ]] && runner=(cmd /c) conf=()

# case_runs NAME DIR TOSS: true when the case is to run; its folder $dir
# holds the spool with the netmail every case starts from and the mail
# that base/toss-TOSS brings.
case_runs() {
  case_name=$1
  if [ -n "$only" ] && [[ $case_name != *$only* ]]; then return 1; fi
  ran=$((ran + 1))
  dir=$scratch/$2
  mkdir -p "$dir/spool"
  cp -a "$base/netmail" "$dir/spool/netmail"
  cp -a "$base/toss-$3" "$dir/toss"
  : >"$dir/steps"
}
# cycle [NAME=VALUE ...]: one start for the case; its status in $code, its
# standard error in $dir/stderr, the log in $dir/log (without CR).
# CLEAR_SENT_AFTER_TOSS and NODE_ADDRESSES come only from the case.
cycle() {
  env -u CLEAR_SENT_AFTER_TOSS -u NODE_ADDRESSES -u ROBOT_FAULT -u TOSS_FAULT -u SCAN_FAULT -u MIN_FREE_KB \
    -u NUMBER_WARNING -u RENUMBER -u RENUMBER_COMMAND -u LOG_LEVEL -u DRAVOLK_CYCLE_CONF "${conf[@]}" \
    ROBOT="$(win "$stand_ins/robot.cmd")" ROBOT_CONFIGS="cf1 cf2" \
    TOSS="$(win "$stand_ins/toss.cmd")" SCAN="$(win "$stand_ins/scan.cmd")" \
    DRAVOLK="$(win "$dravolk_exe")" DRAVOLK_UNSENT="$(win "$unsent_exe")" NETMAIL_DIR="$(win "$dir/spool/netmail")" \
    WORK_DIR="$(win "$dir/spool")" LOG_FILE="$(win "$dir/cycle.log")" SYSLOG=no TOSS_BUSY_FILE= FINAL_PASS=K \
    LOCK_WAIT=0 TOSS_INTO="$(win "$dir/spool/netmail")" MARK_RECEIVED="$(win "$robot_exe")" \
    STEP_LOG="$(win "$dir/steps")" TOSSED="$(win "$dir/toss")" FAULT_DONE="$(win "$dir/fault")" "$@" \
    "$wine" "${runner[@]}" "$(win "$cycle_exe")" </dev/null >"$dir/stdout" 2>"$dir/stderr"
  code=$?
  if [ -f "$dir/cycle.log" ]; then tr -d '\r' <"$dir/cycle.log" >"$dir/log"; else : >"$dir/log"; fi
}
steps() { tr -d '\r' <"$dir/steps" | sed 's/ .*//' | paste -sd ' '; }
ends_with() {
  [ "$code" -eq "$1" ] || fail "ended with $code, not $1: $(tr -d '\r' <"$dir/stderr")"
}

if case_runs "less room than MIN_FREE_KB: the toss waits" room mixed; then
  cycle CLEAR_SENT_AFTER_TOSS=no MIN_FREE_KB=999999999
  ends_with 1
  grep -qF "stopped before the toss: the netmail file system has" "$dir/stderr" || fail "it said: $(cat "$dir/stderr")"
  [ -z "$(steps)" ] || fail "it ran $(steps)"
  [ -n "$(ls "$dir/toss")" ] || fail "the tossed mail was moved in"
fi

if case_runs "an empty message after the toss: Init waits" empty mixed; then
  : >"$dir/toss/8.msg"
  cycle CLEAR_SENT_AFTER_TOSS=no
  ends_with 1
  grep -qF "Init not run: empty message files after the toss" "$dir/stderr" || fail "it said: $(cat "$dir/stderr")"
  # The replies and the transit mail still leave: the scan follows the stop.
  [ "$(steps)" = "toss scan" ] || fail "it ran $(steps), not the toss and the scan"
  [ ! -e "$dir/spool/DV.\$\$\$" ] || fail "Init listed the messages"
fi

if case_runs "a message number above NUMBER_WARNING is warned of" numbers others; then
  cp "$base/toss-others/4.msg" "$dir/spool/netmail/30001.msg"
  cycle CLEAR_SENT_AFTER_TOSS=no NUMBER_WARNING=30000
  ends_with 0
  grep -qF "warning: the highest message number is 30001, above NUMBER_WARNING (30000)" "$dir/log" ||
    fail "no warning in the log: $(cat "$dir/log")"
fi

if case_runs "RENUMBER=yes renumbers after the final pass" renumber mixed; then
  cp "$base/toss-others/4.msg" "$dir/spool/netmail/30001.msg"
  cycle CLEAR_SENT_AFTER_TOSS=no NUMBER_WARNING=30000 RENUMBER=yes RENUMBER_COMMAND="$(win "$stand_ins/renumber.cmd")" \
    RENUMBER_FROM="$(win "$dir/spool/netmail/30001.msg")" RENUMBER_TO="$(win "$dir/spool/netmail/9.msg")"
  ends_with 0
  [ "$(steps)" = "toss robot robot scan renumber" ] || fail "the steps were $(steps)"
  [ -e "$dir/spool/netmail/9.msg" ] && [ ! -e "$dir/spool/netmail/30001.msg" ] || fail "the area was not renumbered"
  ! grep -q "warning: the highest" "$dir/log" || fail "a warning after the renumbering"
fi

if case_runs "nothing for the robot: the scan still runs" nothing others; then
  cycle CLEAR_SENT_AFTER_TOSS=no
  ends_with 0
  [ "$(steps)" = "toss scan" ] || fail "the steps were $(steps), not the toss and the scan"
fi

# LOG_LEVEL | whether each step's status is logged
levels=("normal|no" "verbose|yes")
for row in "${levels[@]}"; do
  IFS='|' read -r level told <<<"$row"
  if case_runs "LOG_LEVEL=$level" "level-$level" mixed; then
    cycle CLEAR_SENT_AFTER_TOSS=no LOG_LEVEL="$level"
    ends_with 0
    if grep -q ': robot 1[^:]*: status 0$' "$dir/log"; then logged=yes; else logged=no; fi
    [ "$logged" = "$told" ] || fail "each step's status logged: $logged, not $told: $(cat "$dir/log")"
    grep -q ': cycle done' "$dir/log" || fail "the log lacks the end of the cycle: $(cat "$dir/log")"
  fi
done

if case_runs "CLEAR_SENT_AFTER_TOSS is yes by default, so NODE_ADDRESSES is needed" default mixed; then
  cycle
  ends_with 2
  grep -qF "NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)" "$dir/stderr" ||
    fail "it said: $(cat "$dir/stderr")"
  [ -z "$(steps)" ] || fail "it ran $(steps)"
  # With the node's address, crashmail's Sent mark is cleared after the toss.
  cycle NODE_ADDRESSES=2:280/1 LOG_LEVEL=verbose
  ends_with 0
  grep -q ': dravolk-unsent: status 1$' "$dir/log" || fail "dravolk-unsent did not run: $(cat "$dir/log")"
fi

# A robot run that failed is run again first, without a Tweek: a Tweek
# would clear the marks of what it handled before, and it would handle
# those messages a second time.
if case_runs "a resumed robot run has no Tweek before it" resume mixed; then
  cycle CLEAR_SENT_AFTER_TOSS=no LOG_LEVEL=verbose ROBOT_FAULT=exit3
  ends_with 1
  : >"$dir/cycle.log"
  cycle CLEAR_SENT_AFTER_TOSS=no LOG_LEVEL=verbose
  ends_with 0
  first=$(grep -m 1 -E ': (robot [0-9]|Tweek)' "$dir/log")
  [[ $first == *": robot 1"* ]] || fail "the resumed start began with '$first', not robot 1: $(cat "$dir/log")"
fi

# The cycle killed after K deleted the list but before the scan was
# recorded: the next start goes on with the scan and does not run K again
# (which would stop for the missing list at every start until held).
if case_runs "a cycle killed after the final pass goes on with the scan" after-k mixed; then
  cycle CLEAR_SENT_AFTER_TOSS=no DRAVOLK="$(win "$stand_ins/dravolk_then_wait.cmd")" \
    DRAVOLK_EXE="$(win "$dravolk_exe")" AFTER_K="$(win "$dir/after-k")" 2>/dev/null &
  started=$!
  for _ in $(seq 300); do [ -e "$dir/after-k" ] && break; sleep 0.1; done
  [ -e "$dir/after-k" ] || fail "K never ran"
  # The wine process that runs the cycle is the child of the background shell.
  victim=$(pgrep -P "$started" | head -n 1)
  [ -n "$victim" ] && kill -KILL "$victim"
  { wait "$started"; } 2>/dev/null
  [ ! -e "$dir/spool/DV.\$\$\$" ] || fail "K had not deleted the list"
  : >"$dir/steps"
  # (A step that outlived its cycle would hold the lock: it is waited for.)
  cycle CLEAR_SENT_AFTER_TOSS=no LOCK_WAIT=60
  ends_with 0
  [[ " $(steps) " == *" scan "* ]] || fail "the start after the kill ran '$(steps)', without the scan"
  [ ! -e "$dir/spool/dravolk-cycle.state" ] || fail "a stop is still recorded"
fi

echo "cycle_exe_guards: $ran cases under Wine, $failures failures"
[ "$ran" -gt 0 ] && [ "$failures" -eq 0 ]
