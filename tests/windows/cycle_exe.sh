#!/usr/bin/env bash
# Runs dravolk-cycle.exe under Wine with dravolk.exe and the Windows build
# of the stand-in robot over netmail that Debian's crashmail tossed: the
# full cycle, its stops, a resumed and a held cycle, two starts at once, a
# killed cycle, time limits, hand-over, --status, --check, the counts,
# --clear that keeps the step, --detach, the settings file.
# After every case each message must hold the bytes that the same steps
# leave with the Linux build's dravolk and robot.
#
#   usage: cycle_exe.sh WINDOWS_BUILD LINUX_BUILD [CASE_NAME_PATTERN]
# CYCLE_EXE, DRAVOLK_EXE and UNSENT_EXE name other programs (an unpacked
# release, say); WINEPREFIX another Wine prefix (default:
# WINDOWS_BUILD/wine-prefix-cycle).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_exe.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
linux_build=$(realpath "${2:?usage: cycle_exe.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
only=${3:-}
cycle_exe=$(realpath -m "${CYCLE_EXE:-$windows_build/dravolk-cycle.exe}")
dravolk_exe=$(realpath "${DRAVOLK_EXE:-$windows_build/dravolk.exe}")
robot_exe=$windows_build/tests/mark_received.exe
unsent_exe=$(realpath -m "${UNSENT_EXE:-$windows_build/dravolk-unsent.exe}")
needed_files=("$cycle_exe" "$dravolk_exe" "$robot_exe" "$linux_build/dravolk" "$linux_build/tests/mark_received")
# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"

# cycle CASE_DIR [NAME=VALUE ...]: one start of dravolk-cycle.exe for the
# case, the Nth: its standard output and error go to CASE_DIR/stdout.N and
# stderr.N. A setting NAME= is left out of the environment, also one of the
# case's defaults.
cycle() {
  local dir=$1 setting settings=() unset=() start_number defaults=() kept=() default
  shift
  start_number=$(($(cat "$dir/starts" 2>/dev/null || echo 0) + 1))
  echo "$start_number" >"$dir/starts"
  for setting in "$@"; do
    if [[ $setting == *= ]]; then unset+=(-u "${setting%=}"); else settings+=("$setting"); fi
  done
  defaults=(DRAVOLK_CYCLE_CONF="$(win "$scratch/empty.conf")"
    ROBOT="$(win "$stand_ins/robot.cmd")" ROBOT_CONFIGS="cf1 cf2" ROBOT_OK=0
    TOSS="$(win "$stand_ins/toss.cmd")" SCAN="$(win "$stand_ins/scan.cmd")" TOSS_OK=0
    DRAVOLK="$(win "$dravolk_exe")" DRAVOLK_UNSENT="$(win "$unsent_exe")"
    NETMAIL_DIR="$(win "$dir/spool/netmail")" WORK_DIR="$(win "$dir/spool")" LOG_FILE="$(win "$dir/cycle.log")"
    LOG_LEVEL=verbose SYSLOG=no TOSS_BUSY_FILE=
    FINAL_PASS=K LOCK_WAIT=0 RESUME_ATTEMPTS=3 CLEAR_SENT_AFTER_TOSS=no TOSS_INTO="$(win "$dir/spool/netmail")"
    MARK_RECEIVED="$(win "$robot_exe")" STEP_LOG="$(win "$dir/steps")" TOSSED="$(win "$dir/toss")"
    FAULT_DONE="$(win "$dir/fault.$start_number")" READ_ONLY="$(win "$dir/spool/netmail/5.msg")")
  for default in "${defaults[@]}"; do
    [[ " ${unset[*]} " == *" ${default%%=*} "* ]] || kept+=("$default")
  done
  # Nothing of the caller's environment names a setting or a fault.
  env -u NODE_ADDRESSES -u ROBOT_FAULT -u ROBOT_SLEEP -u TOSS_FAULT -u TOSS_SLEEP -u SCAN_FAULT -u UNSENT_EXIT \
    -u ROBOT_TIMEOUT -u STEP_TIMEOUT -u HOLD_RETRY -u MIN_FREE_KB "${unset[@]}" "${kept[@]}" \
    "${settings[@]}" "$wine" "$cycle_exe" $cycle_argument \
    </dev/null >"$dir/stdout.$start_number" 2>"$dir/stderr.$start_number"
}
cycle_argument=

# The statuses of the steps, in order, as the log has them: "robot1=0" for
# robot 1, "Tweek=1" for the Tweek before a robot.
logged_steps() {
  [ -f "$1/cycle.log" ] || return 0
  tr -d '\r' <"$1/cycle.log" | sed -n 's/.* dravolk-cycle\[[0-9]*\]: \([^|]*\): status \(-\{0,1\}[0-9]*\)$/\1=\2/p' |
    sed 's/^robot \([0-9]*\) ([^)]*)=/robot\1=/; s/^Tweek before robot [0-9]*=/Tweek=/' | paste -sd ' '
}

stopped="the final pass did not run; the next start resumes at this step"
full="toss=0 Init=1 robot1=0 Tweek=1 robot2=0 K=1 scan=0"

# name | toss | settings for the first start (, between them) |
#   its status | its line on standard error | the steps it logged |
#   settings for a second start ("-" none) | its status | its line |
#   the steps of both | the Linux steps | DV.$$$ afterwards
cases=(
  "full cycle ending with K|mixed||0||$full|-||||I M T M K|absent"
  "full cycle ending with R, three configurations|mixed|FINAL_PASS=R,ROBOT_CONFIGS=cf1 cf2 cf3|0||toss=0 Init=1 robot1=0 Tweek=1 robot2=0 Tweek=1 robot3=0 R=1 scan=0|-||||I M T M T M R|absent"
  "one configuration, no Tweek|mixed|ROBOT_CONFIGS=cf1|0||toss=0 Init=1 robot1=0 K=1 scan=0|-||||I M K|absent"
  "nothing for the robot: the scan runs all the same|others||0||toss=0 Init=0 scan=0|-||||I|NONE"
  "a robot status in ROBOT_OK|mixed|ROBOT_FAULT=exit3,ROBOT_OK=0 3|0||toss=0 Init=1 robot1=3 Tweek=1 robot2=0 K=1 scan=0|-||||I M T M K|absent"
  "the toss fails|mixed|TOSS_FAULT=1|1|stopped: toss ended with status 10 (not in TOSS_OK (0)); $stopped|toss=10 scan=0|-||||-|absent"
  "a missing netmail folder: nothing runs|mixed|NETMAIL_DIR=$(win "/no/such/folder")|2|NETMAIL_DIR is refused: $(win "/no"): missing||-||||-|absent"
  "the robot cannot be found|mixed|ROBOT=no-such-robot.exe|1|stopped: robot 1 (cf1) ended with status 127 (not found); $stopped|toss=0 Init=1 robot1=127 scan=0|-||||I|listed"
  "the robot exits 1|mixed|ROBOT_FAULT=exit1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss=0 Init=1 robot1=1 scan=0|-||||I|listed"
  "the list is gone before a Tweek|mixed|ROBOT_FAULT=drop-list|1|stopped: Tweek before robot 2 ended with status 0 (the list DV.\$\$\$ is gone); $stopped|toss=0 Init=1 robot1=0 Tweek=0 scan=0|-||||I X|absent"
  "Tweek fails on a read-only message|mixed|ROBOT_FAULT=read-only|1|stopped: Tweek before robot 2 ended with status 255 (a Dravolk failure; its number is in the log); $stopped|toss=0 Init=1 robot1=0 Tweek=255 scan=0|-||||I O T|listed"
  "the scan fails after the final pass|mixed|SCAN_FAULT=1|1|stopped: scan ended with status 10 (not in TOSS_OK (0)); the final pass had run; the next start resumes at this step|${full% *} scan=10|-||||I M T M K|absent"
  "a stopped cycle is resumed at the robot that stopped, without a Tweek|mixed|ROBOT_FAULT=exit1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss=0 Init=1 robot1=1 scan=0|ROBOT_FAULT=|0||toss=0 Init=1 robot1=1 scan=0 robot1=0 Tweek=1 robot2=0 K=1 scan=0 toss=0 Init=0 scan=0|I M T M K|NONE"
  "a stopped cycle is resumed at the scan only|mixed|SCAN_FAULT=1|1|stopped: scan ended with status 10 (not in TOSS_OK (0)); the final pass had run; the next start resumes at this step|${full% *} scan=10|SCAN_FAULT=|0||${full% *} scan=10 scan=0 toss=0 Init=0 scan=0|I M T M K|NONE"
  "the same step fails RESUME_ATTEMPTS times: held, and the mail still moves|mixed|ROBOT_FAULT=exit1,RESUME_ATTEMPTS=1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped; it failed 1 times, so the cycle is held until 'dravolk-cycle --clear' or a try by itself in 3600 seconds|toss=0 Init=1 robot1=1 scan=0|RESUME_ATTEMPTS=1|4|held: robot 1 (cf1) failed 1 times (last status 1); nothing is touched until the cause is mended and 'dravolk-cycle --clear' is run|toss=0 Init=1 robot1=1 scan=0 scan=0|I|listed"
  "a wrong setting: nothing runs|mixed|FINAL_PASS=X|2|FINAL_PASS is K or R, not 'X'||-||||-|absent"
  "a wrong status list: nothing runs|mixed|ROBOT_OK=0 x|2|ROBOT_OK is a list of exit statuses, not '0 x'||-||||-|absent"
  "CLEAR_SENT_AFTER_TOSS without NODE_ADDRESSES: nothing runs|mixed|CLEAR_SENT_AFTER_TOSS=yes|2|NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)||-||||-|absent"
  "an address that is none: nothing runs|mixed|CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280/1 fido.example|2|NODE_ADDRESSES holds 'fido.example', not an address like 2:280/1 or 2:280/1.5||-||||-|absent"
)

# dravolk-unsent.exe on the tossed netmail, once the Windows build has it.
if [ -f "$unsent_exe" ]; then
  cases+=("crashmail's Sent mark cleared after the toss|mixed|CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280/1|0||toss=0 dravolk-unsent=1 ${full#toss=0 }|-||||U I M T M K|absent")
else
  echo "cycle_exe: $unsent_exe is not built; the case of CLEAR_SENT_AFTER_TOSS=yes is left out"
fi

# start_ends DIR N SETTINGS STATUS LINE STEPS: start N of the case, with
# SETTINGS (, between them), ends with STATUS, says LINE on standard error
# (nothing when LINE is empty), and the log then has STEPS.
start_ends() {
  local dir=$1 number=$2 status run
  IFS=, read -r -a run <<<"$3"
  cycle "$dir" "${run[@]}"
  status=$?
  [ "$status" -eq "$4" ] || fail "start $number ended with $status, not $4: $(cat "$dir/stderr.$number")"
  if [ -z "$5" ]; then
    [ ! -s "$dir/stderr.$number" ] || fail "start $number said: $(cat "$dir/stderr.$number")"
  else
    grep -qxF -- "dravolk-cycle: $5" <(tr -d '\r' <"$dir/stderr.$number") ||
      fail "start $number said '$(tr -d '\r' <"$dir/stderr.$number")', not 'dravolk-cycle: $5'"
  fi
  [ "$(logged_steps "$dir")" = "$6" ] || fail "after start $number the log has the steps '$(logged_steps "$dir")', not '$6'"
}

# A case's own folder: the spool with the netmail folder, and the mail to toss.
case_folder() {
  dir=$scratch/$1
  mkdir -p "$dir/spool"
  cp -a "$base/netmail" "$dir/spool/netmail"
  cp -a "$base/toss-$2" "$dir/toss"
}

# Every message in the case's netmail folder as the Linux build's STEPS
# leave the netmail with the tossed mail TOSS added (- none).
same_as_linux() {
  local dir=$1 toss=$2 steps=$3 message name expected_files actual_files
  rm -rf "$dir/linux"
  mkdir "$dir/linux"
  cp -a "$base/netmail" "$dir/linux/netmail"
  [ "$toss" = - ] || cp "$base/toss-$toss/"*.msg "$dir/linux/netmail/"
  [ "$steps" = - ] || reference "$dir/linux" "$steps"
  expected_files=$(cd "$dir/linux/netmail" && ls | sort -n | paste -sd ' ')
  actual_files=$(cd "$dir/spool/netmail" && ls | sort -n | paste -sd ' ')
  [ "$actual_files" = "$expected_files" ] || fail "the netmail folder holds '$actual_files', not '$expected_files'"
  for message in "$dir/linux/netmail/"*.msg; do
    name=$(basename "$message")
    [ -f "$dir/spool/netmail/$name" ] || continue
    cmp -s "$message" "$dir/spool/netmail/$name" ||
      fail "$name differs from the Linux build's: $(cmp -l "$message" "$dir/spool/netmail/$name" | head -3 | tr '\n' ' ')"
  done
}

# Nothing left in the working folder but the list, the lock file, the
# record of a stopped cycle and dravolk-unsent's record of what it released.
no_leftovers() {
  local leftovers
  leftovers=$(cd "$1/spool" && ls -A | grep -vxE 'netmail|DV\.\$\$\$|dravolk-cycle\.lock|dravolk-cycle\.state|dravolk-unsent\.record')
  [ -z "$leftovers" ] || fail "the cycle left $leftovers in its folder"
}

case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name toss settings expected_status expected_line expected_steps \
    second_settings second_status second_line both_steps linux_steps expected_list <<<"$row"
  case_number=$((case_number + 1))
  if [ -n "$only" ] && [[ $case_name != *$only* ]]; then continue; fi
  ran=$((ran + 1))
  case_folder "case$case_number" "$toss"
  start_ends "$dir" 1 "$settings" "$expected_status" "$expected_line" "$expected_steps"
  if [ -n "$expected_line" ] && [ "$expected_status" -ne 2 ]; then
    grep -qaF -- "$expected_line" "$dir/cycle.log" || fail "the log does not say '$expected_line'"
  fi
  [ ! -s "$dir/stdout.1" ] || fail "it printed: $(cat "$dir/stdout.1")"
  if [ "$second_settings" != - ]; then
    start_ends "$dir" 2 "$second_settings" "$second_status" "$second_line" "$both_steps"
  fi
  # The log's lines carry the date as the program writes it on every host
  # (2027-01-04T09:30:00+0100); Init's own lines are there.
  if grep -q 'Init=' <<<"$expected_steps"; then
    grep -qa "^$(date +%Y-%m-%d)T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9]\{4\} dravolk-cycle\[[0-9]*\]: Init: " \
      "$dir/cycle.log" || fail "the log lacks a dated Init line"
    grep -qa ": Init| Scanning Netmail Directory" "$dir/cycle.log" || fail "the log lacks Init's own output"
  fi
  # A toss that failed brought nothing.
  if [[ $expected_steps == toss=0* ]]; then same_as_linux "$dir" "$toss" "$linux_steps"; else same_as_linux "$dir" - -; fi
  list=$dir/spool/DV.\$\$\$
  case $expected_list in
    absent) [ ! -e "$list" ] || fail "DV.\$\$\$ should not be there" ;;
    NONE) [ "$(cat "$list" 2>/dev/null)" = $'NONE\r' ] || fail "DV.\$\$\$ should hold NONE" ;;
    listed) [ "$(grep -c . "$list" 2>/dev/null)" = "$(grep -c . "$dir/linux/DV.\$\$\$")" ] ||
              fail "DV.\$\$\$ should still list the cycle's messages" ;;
  esac
  no_leftovers "$dir"
  if [ "$expected_status" -eq 1 ] && [[ $expected_steps == *Init=1* ]] && [ "$second_settings" = - ]; then
    [ -f "$dir/spool/dravolk-cycle.state" ] || fail "a stop after Init left no record for the next start"
  fi
  if [ "${second_status:-$expected_status}" -eq 0 ] && [ -e "$dir/spool/dravolk-cycle.state" ]; then
    fail "a cycle that ended left its record"
  fi
done

# case NAME: true when the case is to run (and counts it).
case_runs() {
  case_name=$1
  if [ -n "$only" ] && [[ $case_name != *$only* ]]; then return 1; fi
  ran=$((ran + 1))
}

# --clear lets a held cycle try its step again, and keeps the step: the
# next start resumes at the robot that failed, so the messages that robot
# 1 has not handled still reach it, and no configuration handles twice.
if case_runs "--clear after a held cycle keeps the step"; then
  case_folder clear mixed
  cycle "$dir" ROBOT_FAULT=exit1 RESUME_ATTEMPTS=1
  cycle "$dir" RESUME_ATTEMPTS=1
  [ $? -eq 4 ] || fail "the cycle was not held"
  cycle_argument=--clear
  cycle "$dir" RESUME_ATTEMPTS=1
  status=$?
  cycle_argument=
  [ "$status" -eq 0 ] || fail "--clear ended with $status: $(cat "$dir/stderr.3")"
  grep -qa "cleared; the next start resumes at robot 1 (cf1)" "$dir/stdout.3" || fail "--clear said '$(cat "$dir/stdout.3")'"
  [ -e "$dir/spool/dravolk-cycle.state" ] || fail "--clear forgot the step"
  cycle "$dir" RESUME_ATTEMPTS=1
  status=$?
  [ "$status" -eq 0 ] || fail "the start after --clear ended with $status: $(cat "$dir/stderr.4")"
  [ "$(logged_steps "$dir")" = "toss=0 Init=1 robot1=1 scan=0 scan=0 robot1=0 Tweek=1 robot2=0 K=1 scan=0 toss=0 Init=0 scan=0" ] ||
    fail "the steps were '$(logged_steps "$dir")'"
  same_as_linux "$dir" mixed "I M T M K"
  no_leftovers "$dir"
fi

# The cycle hands dravolk-unsent one --address per word of NODE_ADDRESSES,
# its record in the working folder and the netmail folder; 0 and 1 go on, 3 (it could not read or write)
# stops the cycle before Init.
if case_runs "dravolk-unsent's arguments and statuses"; then
  case_folder unsent mixed
  stand_in=DRAVOLK_UNSENT=$(win "$stand_ins/unsent.cmd")
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes "NODE_ADDRESSES=2:280/1 2:280/1.5"
  status=$?
  [ "$status" -eq 0 ] || fail "the cycle ended with $status: $(cat "$dir/stderr.1")"
  [ "$(grep '^unsent' "$dir/steps" | tr -d '\r' | sed 's/ *$//')" = "unsent --address 2:280/1 --address 2:280/1.5 --record $(win "$dir/spool")/dravolk-unsent.record $(win "$dir/spool/netmail")" ] ||
    fail "dravolk-unsent was run as '$(grep '^unsent' "$dir/steps")'"
  [ "$(logged_steps "$dir")" = "toss=0 dravolk-unsent=1 ${full#toss=0 }" ] || fail "the steps were '$(logged_steps "$dir")'"
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 UNSENT_EXIT=3
  [ $? -eq 1 ] || fail "a dravolk-unsent that ended with 3 did not stop the cycle"
  [ "$(tr -d '\r' <"$dir/stderr.2")" = "dravolk-cycle: stopped: dravolk-unsent ended with status 3 (it could not read or write the netmail directory); $stopped" ] ||
    fail "the stop said '$(cat "$dir/stderr.2")'"
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 UNSENT_EXIT=2
  [ $? -eq 1 ] || fail "a dravolk-unsent that ended with 2 did not stop the cycle"
  [ "$(tr -d '\r' <"$dir/stderr.3")" = "dravolk-cycle: stopped: dravolk-unsent ended with status 2 (it refused its command line; see NODE_ADDRESSES); $stopped" ] ||
    fail "the stop on a refused address said '$(cat "$dir/stderr.3")'"
fi

# Two starts at once: while the first runs its robot, a second start finds
# the lock held by a running cycle, leaves its note and ends with 3 at once;
# the first runs once more at its end for it.
if case_runs "a second start while one runs is handed over"; then
  case_folder overlap mixed
  cycle "$dir" ROBOT_SLEEP=6 &
  first=$!
  for _ in $(seq 100); do grep -q robot "$dir/steps" 2>/dev/null && break; sleep 0.1; done
  grep -q robot "$dir/steps" 2>/dev/null || fail "the first start never ran its robot"
  started=$SECONDS
  cycle "$dir"
  status=$?
  [ "$status" -eq 3 ] || fail "the second start ended with $status, not 3: $(cat "$dir/stderr.2")"
  [ $((SECONDS - started)) -lt 4 ] || fail "the second start did not end at once"
  grep -qa "handed over to the running cycle, which runs again at its end" "$dir/cycle.log" ||
    fail "the log does not say the start was handed over"
  wait "$first"
  first_status=$?
  [ "$first_status" -eq 0 ] || fail "the first start ended with $first_status: $(cat "$dir/stderr.1")"
  # The run for the note finds nothing new for the robot.
  [ "$(logged_steps "$dir")" = "$full toss=0 Init=0 scan=0" ] || fail "the steps were '$(logged_steps "$dir")'"
  [ "$(grep -c '^robot' "$dir/steps")" -eq 2 ] || fail "the robot ran $(grep -c '^robot' "$dir/steps") times, not 2"
  [ ! -e "$dir/spool/dravolk-cycle.again" ] || fail "the note was not taken up"
  same_as_linux "$dir" mixed "I M T M K"
fi

# A cycle killed while its robot runs takes the robot with it (its Job
# Object is closed with the process): the robot never marks a message. The
# next start is no failed attempt: it resumes at robot 1 without a Tweek,
# and every configuration handles each message once.
if case_runs "a cycle killed while its robot runs takes the robot with it"; then
  case_folder killed mixed
  cycle "$dir" ROBOT_SLEEP=6 2>/dev/null &
  first=$!
  for _ in $(seq 100); do grep -q robot "$dir/steps" 2>/dev/null && break; sleep 0.1; done
  # The wine process that runs dravolk-cycle.exe is the child of the background shell.
  victim=$(pgrep -P "$first" | head -n 1)
  [ -n "$victim" ] && kill -KILL "$victim"
  { wait "$first"; } 2>/dev/null
  # Long enough for a robot left running to have marked its messages.
  sleep 8
  same_as_linux "$dir" mixed "I"
  cycle "$dir"
  status=$?
  [ "$status" -eq 0 ] || fail "the start after the kill ended with $status: $(cat "$dir/stderr.2")"
  grep -qa "the last cycle (at robot 1 (cf1)) ended without recording a stop" "$dir/cycle.log" ||
    fail "the start did not see the killed cycle"
  grep -qa "resuming the stopped cycle at robot 1 (cf1) (attempt 1 of 3)" "$dir/cycle.log" ||
    fail "the cycle was not resumed at robot 1 as a first attempt"
  [ "$(logged_steps "$dir")" = "toss=0 Init=1 robot1=0 Tweek=1 robot2=0 K=1 scan=0 toss=0 Init=0 scan=0" ] ||
    fail "the steps were '$(logged_steps "$dir")'"
  same_as_linux "$dir" mixed "I M T M K"
  no_leftovers "$dir"
fi

# Every step under its time limit: a robot past ROBOT_TIMEOUT and a toss past
# STEP_TIMEOUT are ended (with what they started) and logged as a time-out;
# the robot never marks a message.
if case_runs "a robot past ROBOT_TIMEOUT is ended and logged as a time-out"; then
  case_folder robot-limit mixed
  started=$SECONDS
  cycle "$dir" ROBOT_TIMEOUT=2 ROBOT_SLEEP=20
  status=$?
  [ "$status" -eq 1 ] || fail "the cycle ended with $status, not 1: $(cat "$dir/stderr.1")"
  [ $((SECONDS - started)) -lt 15 ] || fail "the robot was not ended at its limit ($((SECONDS - started)) s)"
  [ "$(tr -d '\r' <"$dir/stderr.1")" = "dravolk-cycle: stopped: robot 1 (cf1) ended with status 124 (it ran longer than ROBOT_TIMEOUT (2 seconds) and was ended); $stopped" ] ||
    fail "the stop said '$(cat "$dir/stderr.1")'"
  sleep 3
  same_as_linux "$dir" mixed "I"
fi
if case_runs "a toss past STEP_TIMEOUT is ended and logged as a time-out"; then
  case_folder toss-limit mixed
  started=$SECONDS
  cycle "$dir" STEP_TIMEOUT=2 TOSS_SLEEP=20
  status=$?
  [ "$status" -eq 1 ] || fail "the cycle ended with $status, not 1: $(cat "$dir/stderr.1")"
  [ $((SECONDS - started)) -lt 15 ] || fail "the toss was not ended at its limit ($((SECONDS - started)) s)"
  [ "$(tr -d '\r' <"$dir/stderr.1")" = "dravolk-cycle: stopped: toss ended with status 124 (it ran longer than STEP_TIMEOUT (2 seconds) and was ended); $stopped" ] ||
    fail "the stop said '$(cat "$dir/stderr.1")'"
  [ "$(logged_steps "$dir")" = "toss=124 scan=0" ] || fail "the steps were '$(logged_steps "$dir")'"
  sleep 2
  [ -n "$(ls "$dir/toss")" ] || fail "the ended toss went on and moved the mail"
fi

# --detach (binkd's hook) returns at once; the cycle runs in the background.
if case_runs "--detach returns at once and the cycle runs on"; then
  case_folder detach mixed
  cycle_argument=--detach
  started=$SECONDS
  cycle "$dir" ROBOT_SLEEP=3
  status=$?
  cycle_argument=
  [ "$status" -eq 0 ] || fail "--detach ended with $status: $(cat "$dir/stderr.1")"
  [ $((SECONDS - started)) -lt 3 ] || fail "--detach waited for the cycle"
  for _ in $(seq 300); do grep -qa "cycle done" "$dir/cycle.log" 2>/dev/null && break; sleep 0.1; done
  [ "$(logged_steps "$dir")" = "$full" ] || fail "the detached cycle's steps were '$(logged_steps "$dir")'"
  same_as_linux "$dir" mixed "I M T M K"
fi

# --status while a cycle runs (the lock looked at, never taken), when it
# is idle and when it stopped; --check of the programs as the steps would
# find them; the counts of a whole cycle, the Received marks read from the
# listed messages.
if case_runs "--status, --check and the counts of a cycle"; then
  case_folder status mixed
  cycle "$dir" ROBOT_SLEEP=4 &
  first=$!
  for _ in $(seq 100); do grep -q robot "$dir/steps" 2>/dev/null && break; sleep 0.1; done
  cycle_argument=--status
  cycle "$dir"
  status=$?
  cycle_argument=
  [ "$status" -eq 0 ] || fail "--status while a cycle runs ended with $status: $(cat "$dir/stderr.2")"
  grep -qE '^running since [-0-9T:+]+, at robot 1 \(cf1\)$' <(tr -d '\r' <"$dir/stdout.2") ||
    fail "--status while a cycle runs said '$(cat "$dir/stdout.2")'"
  wait "$first"
  [ $? -eq 0 ] || fail "the cycle ended with an error: $(cat "$dir/stderr.1")"
  grep -qE 'counts: 4 tossed, ([1-9][0-9]*) listed, \1 handled by robot 1, \1 handled by robot 2, \1 deleted by K$' \
    <(tr -d '\r' <"$dir/cycle.log") || fail "the counts were '$(grep -a 'counts:' "$dir/cycle.log")'"
  cycle_argument=--status
  cycle "$dir"
  status=$?
  [ "$status" -eq 0 ] || fail "--status of an idle cycle ended with $status"
  [ "$(tr -d '\r' <"$dir/stdout.3" | head -n 1)" = idle ] || fail "--status of an idle cycle said '$(cat "$dir/stdout.3")'"
  grep -qE '^free room: [0-9]+ KB \(MIN_FREE_KB [0-9]+\)$' <(tr -d '\r' <"$dir/stdout.3") ||
    fail "--status told no free room: '$(cat "$dir/stdout.3")'"
  cycle_argument=
  case_folder status-stopped mixed
  cycle "$dir" ROBOT_FAULT=exit1
  [ $? -eq 1 ] || fail "the robot's failure did not stop the cycle"
  cycle_argument=--status
  cycle "$dir"
  status=$?
  [ "$status" -eq 1 ] || fail "--status of a stopped cycle ended with $status, not 1"
  grep -qF "stopped at robot 1 (cf1) (1 of 3 attempts failed, last status 1)" <(tr -d '\r' <"$dir/stdout.2") ||
    fail "--status of a stopped cycle said '$(cat "$dir/stdout.2")'"
  cycle_argument=--check
  cycle "$dir"
  status=$?
  [ "$status" -eq 0 ] || fail "--check ended with $status: $(cat "$dir/stdout.3")"
  [ "$(tr -d '\r' <"$dir/stdout.3" | tail -n 1)" = "a start would run" ] || fail "--check said '$(cat "$dir/stdout.3")'"
  grep -qF "ok: ROBOT: $(win "$stand_ins/robot.cmd")" <(tr -d '\r' <"$dir/stdout.3") ||
    fail "--check did not find the robot: '$(cat "$dir/stdout.3")'"
  cycle "$dir" ROBOT=no-such-robot
  status=$?
  [ "$status" -eq 2 ] || fail "--check of a missing robot ended with $status, not 2"
  grep -qF "refused: ROBOT: no-such-robot is not found or cannot be run" <(tr -d '\r' <"$dir/stdout.4") ||
    fail "--check of a missing robot said '$(cat "$dir/stdout.4")'"
  cycle_argument=
fi

# The settings file: cycle.conf beside the program, its values quoted as the
# shipped file writes them; a bad line ends with 2 naming the file and line.
if case_runs "cycle.conf beside the program, and a bad line in it"; then
  case_folder settings mixed
  mkdir "$dir/program"
  cp "$cycle_exe" "$dir/program/"
  cat >"$dir/program/cycle.conf" <<CONF
# The node's settings
ROBOT_CONFIGS='cf1'
FINAL_PASS="R"
CONF
  saved_exe=$cycle_exe
  cycle_exe=$dir/program/dravolk-cycle.exe
  cycle "$dir" DRAVOLK_CYCLE_CONF= ROBOT_CONFIGS= FINAL_PASS=
  status=$?
  [ "$status" -eq 0 ] || fail "the cycle ended with $status: $(cat "$dir/stderr.1")"
  [ "$(logged_steps "$dir")" = "toss=0 Init=1 robot1=0 R=1 scan=0" ] || fail "the steps were '$(logged_steps "$dir")'"
  same_as_linux "$dir" mixed "I M R"
  echo "FINAL_PASS=X" >>"$dir/program/cycle.conf"
  cycle "$dir" DRAVOLK_CYCLE_CONF= ROBOT_CONFIGS= FINAL_PASS=
  status=$?
  [ "$status" -eq 2 ] || fail "a bad line ended with $status, not 2"
  [ "$(tr -d '\r' <"$dir/stderr.2")" = "dravolk-cycle: $(win "$dir/program/cycle.conf"):4: FINAL_PASS is K or R, not 'X'" ] ||
    fail "the refusal said '$(cat "$dir/stderr.2")'"
  cycle_exe=$saved_exe
fi

echo "cycle_exe: $ran cases under Wine, $failures failures"
[ "$ran" -gt 0 ] && [ "$failures" -eq 0 ]
