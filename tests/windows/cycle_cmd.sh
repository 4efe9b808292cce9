#!/usr/bin/env bash
# Runs examples/windows/cycle.cmd under Wine's cmd with dravolk.exe and the
# Windows build of the stand-in robot over netmail that Debian's crashmail
# tossed, through the full cycle, its stops, a resumed and a held cycle and
# two starts at once. After every case each message must hold the bytes
# that the same steps leave with the Linux build's dravolk and robot.
#
#   usage: cycle_cmd.sh WINDOWS_BUILD LINUX_BUILD [CASE_NAME_PATTERN]
# CYCLE_DIR names another folder with cycle.cmd and cycle-settings.cmd (an
# unpacked release, say), DRAVOLK_EXE and UNSENT_EXE other programs; WINEPREFIX
# another Wine prefix (default: WINDOWS_BUILD/wine-prefix-cycle).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_cmd.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
linux_build=$(realpath "${2:?usage: cycle_cmd.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
only=${3:-}
cycle_dir=$(realpath "${CYCLE_DIR:-$source_dir/examples/windows}")
dravolk_exe=$(realpath "${DRAVOLK_EXE:-$windows_build/dravolk.exe}")
robot_exe=$windows_build/tests/mark_received.exe
unsent_exe=$(realpath -m "${UNSENT_EXE:-$windows_build/dravolk-unsent.exe}")
stand_ins=$source_dir/tests/windows/cycle
fixture=$source_dir/tests/support/crashmail_fixture.sh

fail_now() {
  echo "FAIL: $*" >&2
  exit 1
}
for file in "$cycle_dir/cycle.cmd" "$cycle_dir/cycle-settings.cmd" "$dravolk_exe" "$robot_exe" \
  "$linux_build/dravolk" "$linux_build/tests/mark_received"; do
  [ -f "$file" ] || fail_now "$file is missing"
done
for tool in crashmail crashwrite; do
  command -v "$tool" >/dev/null || fail_now "$tool is not installed (Debian package crashmail)"
done

# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"

# cycle CASE_DIR [NAME=VALUE ...]: one start of cycle.cmd for the case, the
# Nth: its standard output and error go to CASE_DIR/stdout.N and stderr.N.
# Empty settings are left out of the environment: Wine would hand them to
# cmd as defined.
cycle() {
  local dir=$1 setting settings=() unset=() start_number
  shift
  start_number=$(($(cat "$dir/starts" 2>/dev/null || echo 0) + 1))
  echo "$start_number" >"$dir/starts"
  for setting in "$@"; do
    if [[ $setting == *= ]]; then unset+=(-u "${setting%=}"); else settings+=("$setting"); fi
  done
  # Nothing of the caller's environment names a setting, a fault or
  # another settings file.
  env -u NODE_ADDRESSES -u DRAVOLK_CYCLE_CONF -u ROBOT_FAULT -u ROBOT_SLEEP -u TOSS_FAULT -u SCAN_FAULT \
    -u UNSENT_EXIT "${unset[@]}" ROBOT="$(win "$stand_ins/robot.cmd")" ROBOT_CONFIGS="cf1 cf2" ROBOT_OK=0 \
    TOSS="$(win "$stand_ins/toss.cmd")" SCAN="$(win "$stand_ins/scan.cmd")" TOSS_OK=0 \
    DRAVOLK="$(win "$dravolk_exe")" DRAVOLK_UNSENT="$(win "$unsent_exe")" \
    NETMAIL_DIR="$(win "$dir/spool/netmail")" WORK_DIR="$(win "$dir/spool")" LOG_FILE="$(win "$dir/cycle.log")" \
    FINAL_PASS=K LOCK_WAIT=0 RESUME_ATTEMPTS=3 CLEAR_SENT_AFTER_TOSS=no TOSS_INTO="$(win "$dir/spool/netmail")" \
    MARK_RECEIVED="$(win "$robot_exe")" STEP_LOG="$(win "$dir/steps")" TOSSED="$(win "$dir/toss")" \
    FAULT_DONE="$(win "$dir/fault.$start_number")" READ_ONLY="$(win "$dir/spool/netmail/5.msg")" \
    "${settings[@]}" "$wine" cmd /c "$(win "$cycle_dir/cycle.cmd")" $cycle_argument \
    </dev/null >"$dir/stdout.$start_number" 2>"$dir/stderr.$start_number"
}
cycle_argument=

# The date as this host writes it: what the same cmd says for %date% (the
# user's short date format: 1/4/2027 under Wine's default locale, not
# 01/04/2027).
host_date() {
  "$wine" cmd /c 'echo %date%' </dev/null 2>/dev/null | tr -d '\r' | sed 's/ *$//'
}

# logged_on_days FILE PATTERN DAY...: FILE has a line that starts with one
# of the DAYs (as host_date wrote them), a blank, then what PATTERN (an
# extended regular expression) matches.
logged_on_days() {
  local file=$1 pattern=$2 day
  shift 2
  for day in "$@"; do
    [ -n "$day" ] || continue
    tr -d '\r' <"$file" | awk -v day="$day " -v pattern="$pattern" \
      'index($0, day) == 1 && substr($0, length(day) + 1) ~ pattern { found = 1; exit } END { exit !found }' &&
      return 0
  done
  return 1
}

# The statuses of the steps, in order, as the log has them.
logged_steps() {
  tr -d '\r' <"$1/cycle.log" | sed -n 's/.* cycle\.cmd: \(.*\): status \(-\{0,1\}[0-9]*\)$/\1=\2/p' |
    sed 's/^robot \([0-9]*\)=/robot\1=/' | paste -sd ' '
}

stopped="the final pass did not run and every message stays as the steps before left it"
full="toss=0 Init=1 robot1=0 Tweek=1 robot2=0 K=1 scan=0"

# name | toss | settings for the first start (, between them) |
#   its status | the end of its line on standard error | the steps it
#   logged | settings for a second start ("-" none) | its status | its line |
#   the steps of both | the Linux steps | DV.$$$ afterwards
cases=(
  "full cycle ending with K|mixed||0||$full|-||||I M T M K|absent"
  "full cycle ending with R, three configurations|mixed|FINAL_PASS=R,ROBOT_CONFIGS=cf1 cf2 cf3|0||toss=0 Init=1 robot1=0 Tweek=1 robot2=0 Tweek=1 robot3=0 R=1 scan=0|-||||I M T M T M R|absent"
  "one configuration, no Tweek|mixed|ROBOT_CONFIGS=cf1|0||toss=0 Init=1 robot1=0 K=1 scan=0|-||||I M K|absent"
  "nothing for the robot|others||0||toss=0 Init=0|-||||I|NONE"
  "a robot status in ROBOT_OK|mixed|ROBOT_FAULT=exit3,ROBOT_OK=0 3|0||toss=0 Init=1 robot1=3 Tweek=1 robot2=0 K=1 scan=0|-||||I M T M K|absent"
  "the toss fails|mixed|TOSS_FAULT=1|1|stopped: toss ended with status 10 (not in TOSS_OK (0)); $stopped|toss=10|-||||-|absent"
  "Init fails: no such netmail folder|mixed|NETMAIL_DIR=Z:\\no\\such\\folder|1|stopped: Init ended with status 255 (a Dravolk failure; its number is in the log); $stopped|toss=0 Init=255|-||||-|absent"
  "the robot cannot be found|mixed|ROBOT=no-such-robot.exe|1|stopped: robot 1 (cf1) ended with status 9009 (not found); $stopped|toss=0 Init=1 robot1=9009|-||||I|listed"
  "the robot exits 1|mixed|ROBOT_FAULT=exit1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss=0 Init=1 robot1=1|-||||I|listed"
  "the list is gone before a Tweek|mixed|ROBOT_FAULT=drop-list|1|stopped: Tweek ended with status 0 (the list DV.\$\$\$ is gone); $stopped|toss=0 Init=1 robot1=0 Tweek=0|-||||I X|absent"
  "Tweek fails on a read-only message|mixed|ROBOT_FAULT=read-only|1|stopped: Tweek ended with status 255 (a Dravolk failure; its number is in the log); $stopped|toss=0 Init=1 robot1=0 Tweek=255|-||||I O T|listed"
  "the scan fails after the final pass|mixed|SCAN_FAULT=1|1|stopped: scan ended with status 10 (not in TOSS_OK (0)); the final pass had run|${full% *} scan=10|-||||I M T M K|absent"
  "a stopped cycle is resumed at the robot, with a Tweek first|mixed|ROBOT_FAULT=exit1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss=0 Init=1 robot1=1|ROBOT_FAULT=|0||toss=0 Init=1 robot1=1 Tweek=1 robot1=0 Tweek=1 robot2=0 K=1 scan=0|I T M T M K|absent"
  "a stopped cycle is resumed at the scan only|mixed|SCAN_FAULT=1|1|stopped: scan ended with status 10 (not in TOSS_OK (0)); the final pass had run|${full% *} scan=10|SCAN_FAULT=|0||${full% *} scan=10 scan=0|I M T M K|absent"
  "the same step fails RESUME_ATTEMPTS times: held|mixed|ROBOT_FAULT=exit1,RESUME_ATTEMPTS=1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss=0 Init=1 robot1=1|RESUME_ATTEMPTS=1|4|held: the cycle stopped at robot 1 in 1 start(s) in a row; nothing is touched until cycle.cmd --clear|toss=0 Init=1 robot1=1|I|listed"
  "a wrong setting: nothing runs|mixed|FINAL_PASS=X|2|FINAL_PASS is K or R, not 'X'||-||||-|absent"
  "a wrong status list: nothing runs|mixed|ROBOT_OK=0 x|2|ROBOT_OK is a list of exit statuses, not '0 x'||-||||-|absent"
  "CLEAR_SENT_AFTER_TOSS without NODE_ADDRESSES: nothing runs|mixed|CLEAR_SENT_AFTER_TOSS=yes|2|CLEAR_SENT_AFTER_TOSS is yes, but NODE_ADDRESSES names no address||-||||-|absent"
  "an address that is none: nothing runs|mixed|CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280/1 fido.example|2|NODE_ADDRESSES holds 'fido.example', not an address ZONE:NET/NODE[.POINT]||-||||-|absent"
  "a netmail folder with a blank: nothing runs|mixed|NETMAIL_DIR=C:\\FD\\NET MAIL|2|NETMAIL_DIR holds a blank: 'C:\\FD\\NET MAIL'||-||||-|absent"
)

# dravolk-unsent.exe on the tossed netmail, once the Windows build has it.
if [ -f "$unsent_exe" ]; then
  cases+=("crashmail's Sent mark cleared after the toss|mixed|CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280/1|0||toss=0 dravolk-unsent=1 ${full#toss=0 }|-||||U I M T M K|absent")
else
  echo "cycle_cmd: $unsent_exe is not built; the case of CLEAR_SENT_AFTER_TOSS=yes is left out"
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
    [ "$(tr -d '\r' <"$dir/stderr.$number")" = "cycle.cmd: $5" ] ||
      fail "start $number said '$(tr -d '\r' <"$dir/stderr.$number")', not 'cycle.cmd: $5'"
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

case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name toss settings expected_status expected_line expected_steps \
    second_settings second_status second_line both_steps linux_steps expected_list <<<"$row"
  case_number=$((case_number + 1))
  if [ -n "$only" ] && [[ $case_name != *$only* ]]; then continue; fi
  ran=$((ran + 1))
  case_folder "case$case_number" "$toss"
  # The day the case starts on and the day it ends on: it may run over midnight.
  first_day=$(host_date)
  start_ends "$dir" 1 "$settings" "$expected_status" "$expected_line" "$expected_steps"
  if [ -n "$expected_line" ]; then
    grep -qaF -- "$expected_line" "$dir/cycle.log" || fail "the log does not say '$expected_line'"
  fi
  [ ! -s "$dir/stdout.1" ] || fail "it printed: $(cat "$dir/stdout.1")"
  if [ "$second_settings" != - ]; then
    start_ends "$dir" 2 "$second_settings" "$second_status" "$second_line" "$both_steps"
  fi
  # Each step's lines carry the date and time; Init's own lines are there.
  if grep -q 'Init=' <<<"$expected_steps"; then
    last_day=$(host_date)
    [ -n "$first_day" ] || fail "cmd under Wine gave no date for %date%"
    logged_on_days "$dir/cycle.log" ' cycle[.]cmd: Init: "' "$first_day" "$last_day" ||
      fail "the log lacks an Init line dated as cmd writes the date ('$first_day'): $(grep -a 'Init' "$dir/cycle.log" | head -n 1)"
    grep -qa "^Scanning Netmail Directory" "$dir/cycle.log" || fail "the log lacks Init's own output"
  fi

  # Every message as the Linux build's steps leave it.
  mkdir "$dir/linux"
  cp -a "$base/netmail" "$dir/linux/netmail"
  # A toss that failed brought nothing.
  if [[ $expected_steps == toss=0* ]]; then cp "$base/toss-$toss/"*.msg "$dir/linux/netmail/"; fi
  [ "$linux_steps" = - ] || reference "$dir/linux" "$linux_steps"
  expected_files=$(cd "$dir/linux/netmail" && ls | sort -n | paste -sd ' ')
  actual_files=$(cd "$dir/spool/netmail" && ls | sort -n | paste -sd ' ')
  [ "$actual_files" = "$expected_files" ] || fail "the netmail folder holds '$actual_files', not '$expected_files'"
  for message in "$dir/linux/netmail/"*.msg; do
    name=$(basename "$message")
    [ -f "$dir/spool/netmail/$name" ] || continue
    cmp -s "$message" "$dir/spool/netmail/$name" ||
      fail "$name differs from the Linux build's: $(cmp -l "$message" "$dir/spool/netmail/$name" | head -3 | tr '\n' ' ')"
  done
  list=$dir/spool/DV.\$\$\$
  case $expected_list in
    absent) [ ! -e "$list" ] || fail "DV.\$\$\$ should not be there" ;;
    NONE) [ "$(cat "$list" 2>/dev/null)" = $'NONE\r' ] || fail "DV.\$\$\$ should hold NONE" ;;
    listed) [ "$(grep -c . "$list" 2>/dev/null)" = "$(grep -c . "$dir/linux/DV.\$\$\$")" ] ||
              fail "DV.\$\$\$ should still list the cycle's messages" ;;
  esac
  # Nothing left in the working folder but the list, the note of a stopped
  # cycle and the empty lock folder.
  leftovers=$(cd "$dir/spool" && ls -A | grep -vxE 'netmail|DV\.\$\$\$|dravolk-cycle\.lock|dravolk-cycle\.state')
  [ -z "$leftovers" ] || fail "the cycle left $leftovers in its folder"
  if [ -d "$dir/spool/dravolk-cycle.lock" ] && [ -n "$(ls -A "$dir/spool/dravolk-cycle.lock")" ]; then
    fail "the lock folder still holds $(ls -A "$dir/spool/dravolk-cycle.lock")"
  fi
  if [ "$expected_status" -eq 1 ] && [[ $expected_steps == *Init=1* ]] && [ "$second_settings" = - ]; then
    [ -f "$dir/spool/dravolk-cycle.state" ] || fail "a stop after Init left no note for the next start"
  fi
  if [ "${second_status:-$expected_status}" -eq 0 ] && [ -e "$dir/spool/dravolk-cycle.state" ]; then
    fail "a cycle that ended left its note"
  fi
done

# --clear forgets a held cycle; the next start tosses and runs Init afresh.
case_name="--clear after a held cycle"
if [ -z "$only" ] || [[ $case_name == *$only* ]]; then
  ran=$((ran + 1))
  case_folder clear mixed
  cycle "$dir" ROBOT_FAULT=exit1 RESUME_ATTEMPTS=1
  cycle "$dir" RESUME_ATTEMPTS=1
  [ $? -eq 4 ] || fail "the cycle was not held"
  cycle_argument=--clear
  cycle "$dir"
  status=$?
  cycle_argument=
  [ "$status" -eq 0 ] || fail "--clear ended with $status: $(cat "$dir/stderr.3")"
  [ ! -e "$dir/spool/dravolk-cycle.state" ] || fail "--clear left the note"
  cycle "$dir"
  status=$?
  [ "$status" -eq 0 ] || fail "the start after --clear ended with $status: $(cat "$dir/stderr.4")"
  [ "$(logged_steps "$dir")" = "toss=0 Init=1 robot1=1 $full" ] ||
    fail "the steps were '$(logged_steps "$dir")'"
fi

# The cycle hands dravolk-unsent one --address per word of NODE_ADDRESSES
# and the netmail folder; 0 and 1 go on, 3 (it could not read or write)
# stops the cycle before Init.
case_name="dravolk-unsent's arguments and statuses"
if [ -z "$only" ] || [[ $case_name == *$only* ]]; then
  ran=$((ran + 1))
  case_folder unsent mixed
  stand_in=DRAVOLK_UNSENT=$(win "$stand_ins/unsent.cmd")
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes "NODE_ADDRESSES=2:280/1 2:280/1.5"
  status=$?
  [ "$status" -eq 0 ] || fail "the cycle ended with $status: $(cat "$dir/stderr.1")"
  [ "$(grep '^unsent' "$dir/steps" | tr -d '\r' | sed 's/ *$//')" = "unsent --address 2:280/1 --address 2:280/1.5 $(win "$dir/spool/netmail")" ] ||
    fail "dravolk-unsent was run as '$(grep '^unsent' "$dir/steps")'"
  [ "$(logged_steps "$dir")" = "toss=0 dravolk-unsent=1 ${full#toss=0 }" ] || fail "the steps were '$(logged_steps "$dir")'"
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 UNSENT_EXIT=3
  [ $? -eq 1 ] || fail "a dravolk-unsent that ended with 3 did not stop the cycle"
  [ "$(tr -d '\r' <"$dir/stderr.2")" = "cycle.cmd: stopped: dravolk-unsent ended with status 3 (it could not read or write the netmail folder); $stopped" ] ||
    fail "the stop said '$(cat "$dir/stderr.2")'"
  [ "$(logged_steps "$dir")" = "toss=0 dravolk-unsent=1 ${full#toss=0 } toss=0 dravolk-unsent=3" ] ||
    fail "the steps were '$(logged_steps "$dir")'"
  cycle "$dir" "$stand_in" CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 UNSENT_EXIT=2
  [ "$(tr -d '\r' <"$dir/stderr.3")" = "cycle.cmd: stopped: dravolk-unsent ended with status 2 (it refused its command line; see NODE_ADDRESSES); $stopped" ] ||
    fail "the stop on a refused address said '$(cat "$dir/stderr.3")'"
fi

# Two starts at once: while the first runs its robot, a second start finds
# the lock held, and with LOCK_WAIT=0 stops at once without touching
# anything (75); with time to wait it runs its own cycle after the first.
# A token that a cycle killed in its window left behind keeps no one out.
case_name="a second start while one runs"
if [ -z "$only" ] || [[ $case_name == *$only* ]]; then
  ran=$((ran + 1))
  dir=$scratch/overlap
  mkdir -p "$dir/spool/dravolk-cycle.lock/123-1"
  : >"$dir/spool/dravolk-cycle.lock/123-1/held"
  cp -a "$base/netmail" "$dir/spool/netmail"
  cp -a "$base/toss-mixed" "$dir/toss"
  cycle "$dir" ROBOT_SLEEP=8 &
  first=$!
  for _ in $(seq 100); do grep -q robot "$dir/steps" 2>/dev/null && break; sleep 0.1; done
  grep -q robot "$dir/steps" 2>/dev/null || fail "the first start never ran its robot"
  started=$SECONDS
  cycle "$dir"
  status=$?
  [ "$status" -eq 75 ] || fail "the second start ended with $status, not 75: $(cat "$dir/stderr.2")"
  [ $((SECONDS - started)) -lt 6 ] || fail "the second start did not stop at once"
  [ "$(tr -d '\r' <"$dir/stderr.2")" = "cycle.cmd: another cycle has held $(win "$dir/spool")\\dravolk-cycle.lock for 0 seconds; this one stops without touching anything" ] ||
    fail "the second start said '$(cat "$dir/stderr.2")'"
  cycle "$dir" LOCK_WAIT=60
  status=$?
  wait "$first"
  first_status=$?
  [ "$first_status" -eq 0 ] || fail "the first start ended with $first_status: $(cat "$dir/stderr.1")"
  [ "$status" -eq 0 ] || fail "the waiting start ended with $status: $(cat "$dir/stderr.3")"
  # The waiting start's toss brings the same files again; Init finds
  # nothing new for the robot, as the first cycle's K took its messages.
  [ "$(logged_steps "$dir")" = "$full toss=0 Init=0" ] || fail "the steps were '$(logged_steps "$dir")'"
  [ "$(grep -c '^robot' "$dir/steps")" -eq 2 ] || fail "the robot ran $(grep -c '^robot' "$dir/steps") times, not 2"
  [ -z "$(ls -A "$dir/spool/dravolk-cycle.lock")" ] || fail "the lock folder still holds $(ls -A "$dir/spool/dravolk-cycle.lock")"
fi

# A cycle killed in its robot run: the robot it started goes on and keeps
# the next start out (75); once the robot is done, the next start clears the
# dead cycle's token away and finishes that cycle from its robot run.
case_name="a cycle killed while its robot runs"
if [ -z "$only" ] || [[ $case_name == *$only* ]]; then
  ran=$((ran + 1))
  case_folder killed mixed
  cycle "$dir" ROBOT_SLEEP=8 2>/dev/null &
  first=$!
  for _ in $(seq 100); do grep -q robot "$dir/steps" 2>/dev/null && break; sleep 0.1; done
  # The cmd that runs cycle.cmd is the child of the background shell.
  victim=$(pgrep -P "$first" | head -n 1)
  [ -n "$victim" ] && kill -KILL "$victim"
  { wait "$first"; } 2>/dev/null
  cycle "$dir"
  status=$?
  [ "$status" -eq 75 ] || fail "a start while the dead cycle's robot runs ended with $status, not 75: $(cat "$dir/stderr.2")"
  # This one waits for the robot to end.
  cycle "$dir" LOCK_WAIT=30
  status=$?
  [ "$status" -eq 0 ] || fail "the start after the robot ended with $status: $(cat "$dir/stderr.3")"
  [ "$(logged_steps "$dir")" = "toss=0 Init=1 Tweek=1 robot1=0 Tweek=1 robot2=0 K=1 scan=0" ] ||
    fail "the steps were '$(logged_steps "$dir")'"
  grep -qa 'cycle resumes .* at robot 1' "$dir/cycle.log" || fail "the cycle was not resumed at robot 1"
  mkdir "$dir/linux"
  cp -a "$base/netmail" "$dir/linux/netmail"
  cp "$base/toss-mixed/"*.msg "$dir/linux/netmail/"
  reference "$dir/linux" "I M T M T M K"
  diff -r "$dir/linux/netmail" "$dir/spool/netmail" >/dev/null || fail "the messages differ from the Linux build's"
  [ -z "$(ls -A "$dir/spool/dravolk-cycle.lock")" ] || fail "the lock folder still holds $(ls -A "$dir/spool/dravolk-cycle.lock")"
fi

echo "cycle_cmd: $ran cases under Wine, $failures failures"
[ "$ran" -gt 0 ] && [ "$failures" -eq 0 ]
