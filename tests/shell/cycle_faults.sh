#!/bin/bash
# The faults a node must ride through without a sysop: a stop (TERM) is
# never a failed attempt, and is not followed by the scan; a failed step
# is, unless the disk is short of MIN_FREE_KB; a start that resumes before
# the list runs from the toss and is still held after RESUME_ATTEMPTS; a
# held cycle tries its step again by itself after HOLD_RETRY; while held it
# still tosses (keeping the tosser's Sent mark) and scans; every step, not
# only the robot, has its time limit; a process that merely looks like a
# cycle (its pid in the lock file, dravolk-cycle in its command line) is
# never handed over to; a tosser's busy file from before the last boot is
# removed before the toss and before a scan.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
mark_received=$build_dir/tests/mark_received
unsent=$build_dir/dravolk-unsent
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
# shellcheck source=../support/cycle_node_lib.sh
source "$source_dir/tests/support/cycle_node_lib.sh"
need_programs "$cycle_program" "$mark_received" "$unsent"

holder=
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
}

mkdir "$scratch/bin"
# Each stand-in notes its run in $CASE_DIR/steps, hangs while
# $CASE_DIR/hang-NAME is there, fails while $CASE_DIR/fail-NAME is, and
# takes a second while $CASE_DIR/slow-NAME is.
cat >"$scratch/bin/step" <<'STEP'
#!/bin/bash
name=$(basename "$0")
echo "$name" >>"$CASE_DIR/steps"
if [ -e "$CASE_DIR/hang-$name" ]; then echo $$ >"$CASE_DIR/hung.pid"; exec sleep 60; fi
if [ -e "$CASE_DIR/fail-$name" ]; then exit 1; fi
if [ -e "$CASE_DIR/slow-$name" ]; then sleep 1; fi
case $name in
  unsent) exec "$UNSENT" "$@" ;;
esac
exit 0
STEP
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
echo "robot $*" >>"$CASE_DIR/steps"
if [ -e "$CASE_DIR/robot-waits" ]; then : >"$CASE_DIR/waiting"; exec sleep 60; fi
if [ -e "$CASE_DIR/robot-fails" ]; then exit 1; fi
exec "$MARK_RECEIVED" >/dev/null
ROBOT
cat >"$scratch/bin/dravolk" <<'DRAVOLK'
#!/bin/bash
echo "$1" >>"$CASE_DIR/steps"
if [ -e "$CASE_DIR/hang-$1" ]; then echo $$ >"$CASE_DIR/hung.pid"; exec sleep 60; fi
if [ -e "$CASE_DIR/fail-$1" ]; then exit 255; fi
exec "$DRAVOLK_BINARY" "$@"
DRAVOLK
for name in toss scan unsent; do cp "$scratch/bin/step" "$scratch/bin/$name"; done
chmod +x "$scratch"/bin/*
export DRAVOLK_BINARY=$binary MARK_RECEIVED=$mark_received UNSENT=$unsent

new_case() {
  case_name=$1
  case_dir=$scratch/$2
  mkdir -p "$case_dir/work/netmail"
  for number in 2 3; do write_message "$case_dir/work/netmail/$number.msg" Sender Vorn "m$number" 0; done
  write_message "$case_dir/work/netmail/4.msg" Sender Sysop "m4" 0
  : >"$case_dir/steps"
}
# cycle EXPECTED [SETTING=value...]: one start to its end; its steps in $steps.
cycle() {
  local expected=$1
  shift
  : >"$case_dir/steps"
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2" FINAL_PASS=K \
    DRAVOLK="$scratch/bin/dravolk" DRAVOLK_UNSENT="$scratch/bin/unsent" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" \
    TOSS="$scratch/bin/toss" SCAN="$scratch/bin/scan" LOG_FILE="$case_dir/log" LOCK_WAIT=2 CASE_DIR="$case_dir" \
    "$@" "$cycle_program" >"$case_dir/stdout" 2>"$case_dir/stderr"
  code=$?
  steps=$(paste -sd ';' "$case_dir/steps")
  [ "$code" -eq "$expected" ] || fail "a start ended with $code, not $expected: $(cat "$case_dir/stderr")"
}
all_handled() {
  [ "$(cd "$case_dir/work/netmail" && ls)" = 4.msg ] ||
    fail "the netmail directory holds $(ls "$case_dir/work/netmail" | paste -sd ' '), not only 4.msg"
  [ ! -e "$case_dir/work/dravolk-cycle.state" ] || fail "a stop is still recorded: $(cat "$case_dir/work/dravolk-cycle.state")"
}
# Up to a minute: under Wine, beside the other tests, a start takes seconds.
wait_for_file() {
  for _ in $(seq 1200); do [ -e "$1" ] && return 0; sleep 0.05; done
  return 1
}

new_case "a stop is never a failed attempt" stops
: >"$case_dir/robot-waits"
for attempt in 1 2 3 4; do
  rm -f "$case_dir/waiting"
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2" FINAL_PASS=K \
    DRAVOLK="$scratch/bin/dravolk" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" TOSS="$scratch/bin/toss" \
    SCAN="$scratch/bin/scan" LOG_FILE="$case_dir/log" RESUME_ATTEMPTS=3 CASE_DIR="$case_dir" \
    "$cycle_program" >/dev/null 2>"$case_dir/stderr" &
  started=$!
  wait_for_file "$case_dir/waiting" || fail "the robot never started (start $attempt)"
  kill -TERM "$started"
  wait "$started"
  code=$?
  [ "$code" -eq 1 ] || fail "start $attempt ended with $code after TERM, not 1: $(cat "$case_dir/stderr")"
done
grep -qx 'attempts=0' "$case_dir/work/dravolk-cycle.state" ||
  fail "the stops were counted: $(cat "$case_dir/work/dravolk-cycle.state")"
! grep -qx scan "$case_dir/steps" || fail "a stop was followed by the scan: $(paste -sd ';' "$case_dir/steps")"
rm "$case_dir/robot-waits"
cycle 0 RESUME_ATTEMPTS=3
all_handled

new_case "a held cycle tries its step again by itself after HOLD_RETRY" retry
: >"$case_dir/robot-fails"
cycle 1 RESUME_ATTEMPTS=2 HOLD_RETRY=2
cycle 1 RESUME_ATTEMPTS=2 HOLD_RETRY=2
# The resumed robot run failed: the replies leave all the same.
[ "$steps" = "robot -Ccf1;scan" ] || fail "the failed resumed start ran '$steps', not the robot and the scan"
grep -q "it failed 2 times, so the cycle is held until 'dravolk-cycle --clear' or a try by itself in 2 seconds" "$case_dir/stderr" ||
  fail "the second stop does not say when it is tried again: $(cat "$case_dir/stderr")"
rm "$case_dir/robot-fails"
cycle 4 RESUME_ATTEMPTS=2 HOLD_RETRY=2
# Held with a list pending and a tosser that marks nothing: no toss, but the scan.
[ "$steps" = scan ] || fail "a held start ran '$steps', not the scan alone"
sleep 2.2
cycle 0 RESUME_ATTEMPTS=2 HOLD_RETRY=2
grep -q 'trying it again by itself (HOLD_RETRY)' "$case_dir/log" || fail "the retry was not logged"
[[ $steps == "robot -Ccf1;"* ]] || fail "the retry did not begin at the held robot run: $steps"
all_handled

new_case "a held cycle tosses, keeping the Sent mark, and scans" held-toss
: >"$case_dir/robot-fails"
for _ in 1 2; do cycle 1 RESUME_ATTEMPTS=2 CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1; done
cycle 4 RESUME_ATTEMPTS=2 CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1
[ "$steps" = "toss;scan" ] || fail "a held start ran '$steps', not the toss and the scan (and no dravolk-unsent)"
grep -q "^dravolk-cycle: held: robot 1 (cf1) failed 2 times (last status 1)" "$case_dir/stderr" ||
  fail "the held start said: $(cat "$case_dir/stderr")"

new_case "Init that keeps failing: each start tosses first and scans last, and is held" init-fails
# As Init fails on a netmail directory past 32,767 messages: the toss
# brought the mail, the scan sends on the transit mail and the replies.
: >"$case_dir/fail-Init"
: >"$case_dir/fail-scan"
cycle 1 RESUME_ATTEMPTS=2 HOLD_RETRY=3
[ "$steps" = "toss;Init;scan" ] || fail "the first start ran '$steps'"
# The scan's own failure is logged; the stop and its record are Init's.
[ "$(cat "$case_dir/stderr")" = "dravolk-cycle: stopped: Init ended with status 255 (a Dravolk failure; its number is in the log); the final pass did not run; the next start resumes at this step" ] ||
  fail "the first start said: $(cat "$case_dir/stderr")"
grep -q 'scan ended with status 1 (not in TOSS_OK (0))$' "$case_dir/log" || fail "the failed scan was not logged"
grep -qx 'step=init' "$case_dir/work/dravolk-cycle.state" && grep -qx 'attempts=1' "$case_dir/work/dravolk-cycle.state" &&
  grep -qx 'status=255' "$case_dir/work/dravolk-cycle.state" || fail "the record: $(cat "$case_dir/work/dravolk-cycle.state")"
env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT_CONFIGS="cf1 cf2" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" \
  LOG_FILE="$case_dir/log" RESUME_ATTEMPTS=2 "$cycle_program" --status >"$case_dir/status" 2>&1
code=$?
[ "$code" -eq 1 ] && grep -qE '^stopped at Init \(1 of 2 attempts failed, last status 255\) since [-0-9T:+]+; the next start runs the cycle again from the toss$' "$case_dir/status" ||
  fail "--status ended with $code and said: $(cat "$case_dir/status")"
rm "$case_dir/fail-scan"
cycle 1 RESUME_ATTEMPTS=2 HOLD_RETRY=3
[ "$steps" = "toss;Init;scan" ] || fail "the resumed start ran '$steps', not the toss, Init and the scan"
grep -q 'resuming the stopped cycle at Init (attempt 2 of 2), from the toss' "$case_dir/log" || fail "the resume was not logged"
grep -q "it failed 2 times, so the cycle is held" "$case_dir/stderr" || fail "Init's attempts were not counted: $(cat "$case_dir/stderr")"
cycle 4 RESUME_ATTEMPTS=2 HOLD_RETRY=3
[ "$steps" = "toss;scan" ] || fail "the held start ran '$steps', not the toss and the scan"
rm "$case_dir/fail-Init"
sleep 3.1
cycle 0 RESUME_ATTEMPTS=2 HOLD_RETRY=3
[[ $steps == "toss;Init;robot -Ccf1;"* ]] || fail "the retry did not run from the toss: $steps"
all_handled

new_case "a failed step on a disk short of MIN_FREE_KB is not followed by the scan" no-room
: >"$case_dir/robot-fails"
cycle 1
cycle 1 MIN_FREE_KB=999999999
[ "$steps" = "robot -Ccf1" ] || fail "the start ran '$steps', not the robot alone"
grep -q 'no scan: the netmail file system has [0-9]* KB free, less than MIN_FREE_KB (999999999)$' "$case_dir/log" ||
  fail "the scan left out was not logged"

new_case "a held start takes up a start handed over to it" held-note
: >"$case_dir/robot-fails"
cycle 1 RESUME_ATTEMPTS=1
: >"$case_dir/slow-scan"
: >"$case_dir/steps"
env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2" FINAL_PASS=K \
  DRAVOLK="$scratch/bin/dravolk" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" TOSS="$scratch/bin/toss" \
  SCAN="$scratch/bin/scan" LOG_FILE="$case_dir/log" RESUME_ATTEMPTS=1 CASE_DIR="$case_dir" \
  "$cycle_program" >/dev/null 2>&1 &
held=$!
for _ in $(seq 100); do grep -q scan "$case_dir/steps" && break; sleep 0.02; done
env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT_CONFIGS="cf1 cf2" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" \
  LOG_FILE="$case_dir/log" RESUME_ATTEMPTS=1 "$cycle_program" >/dev/null 2>&1
code=$?
[ "$code" -eq 3 ] || fail "a start while the held start scanned ended with $code, not 3"
wait "$held"
code=$?
[ "$code" -eq 4 ] || fail "the held start ended with $code, not 4"
[ "$(paste -sd ';' "$case_dir/steps")" = "scan;scan" ] ||
  fail "the held start did not scan again for the start handed over: $(paste -sd ';' "$case_dir/steps")"
[ ! -e "$case_dir/work/dravolk-cycle.again" ] || fail "the note was left"

new_case "a cycle held at the toss still tosses and scans" held-at-toss
: >"$case_dir/fail-toss"
cycle 1 RESUME_ATTEMPTS=1
cycle 4 RESUME_ATTEMPTS=1
[ "$steps" = "toss;scan" ] || fail "a start held at the toss ran '$steps', not the toss and the scan"
rm "$case_dir/fail-toss"
sleep 1.1
cycle 0 RESUME_ATTEMPTS=1 HOLD_RETRY=1
all_handled

# name | the step that hangs | its label | settings
limits=(
  "the toss|toss|toss|"
  "dravolk-unsent|unsent|dravolk-unsent|CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1"
  "Init|Init|Init|"
  "a Tweek|Tweek|Tweek before robot 2|"
  "the final pass|K|K|"
  "the scan|scan|scan|"
)
# The limit must pass the steps that do not hang: a second natively; where
# the program runs under a launcher (a script that starts Wine or
# qemu-user), whose start takes seconds while the other tests run beside
# it, 15 s, or three times what one run of it takes now if that is more.
started=$(date +%s%N)
"$binary" >/dev/null 2>&1 || true
step_limit=$(( ($(date +%s%N) - started) * 3 / 1000000000 + 1 ))
if [ "$(head -c 2 "$binary")" = '#!' ] && [ "$step_limit" -lt 15 ]; then step_limit=15; fi
for row in "${limits[@]}"; do
  IFS='|' read -r name hang label settings <<<"$row"
  new_case "$name past STEP_TIMEOUT" "limit-$hang"
  : >"$case_dir/hang-$hang"
  # shellcheck disable=SC2086 # the settings, split on purpose
  cycle 1 STEP_TIMEOUT=$step_limit $settings
  grep -qF "dravolk-cycle: stopped: $label ended with status 124 (it ran longer than STEP_TIMEOUT ($step_limit seconds) and was ended)" "$case_dir/stderr" ||
    fail "the time-out was not told: $(cat "$case_dir/stderr")"
  pid=$(cat "$case_dir/hung.pid" 2>/dev/null)
  [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null || fail "the hung step (pid $pid) still runs"
  rm "$case_dir/hang-$hang"
  # shellcheck disable=SC2086
  cycle 0 STEP_TIMEOUT=$step_limit $settings
  all_handled
done

new_case "a process that looks like a cycle is not handed over to" look-alike
# Its pid in the lock file and dravolk-cycle in its command line, as the sh
# program recognised a running cycle: still only a holder of the lock.
lock=$case_dir/work/dravolk-cycle.lock
bash -c 'exec 8>>"$1"; flock 8; echo $$ >"$1"; exec -a dravolk-cycle sleep 60' _ "$lock" &
holder=$!
for _ in $(seq 100); do flock -n "$lock" true || break; sleep 0.05; done
cycle 75 LOCK_WAIT=1
[ "$(cat "$case_dir/stderr")" = "dravolk-cycle: $case_dir/work/dravolk-cycle.lock has been held for 1 seconds by pid $holder (dravolk-cycle 60), which is not a running cycle; this start stops without touching anything" ] ||
  fail "standard error said: $(cat "$case_dir/stderr")"
[ -z "$steps" ] && [ ! -e "$case_dir/work/dravolk-cycle.again" ] || fail "the start handed over or ran: '$steps'"
kill "$holder"; wait "$holder" 2>/dev/null; holder=

new_case "a busy file from before the last boot" busy
mkdir -m 755 "$case_dir/crashmail"
busy=$case_dir/crashmail/crashmail.busy
: >"$busy"
touch -d @1000000 "$busy"
cycle 0 TOSS_BUSY_FILE="$busy"
[ ! -e "$busy" ] || fail "the stale busy file is still there"
grep -q "removed the tosser's busy file $busy (from .*, before the last boot): no tosser holds it" "$case_dir/log" ||
  fail "the removal was not logged: $(cat "$case_dir/log")"
: >"$busy"
cycle 0 TOSS_BUSY_FILE="$busy"
[ -e "$busy" ] || fail "a busy file of this boot was removed"
# A held start with a list pending and a tosser that marks nothing only
# scans: the scan would wait for the stale file as the toss would.
rm "$busy"
for number in 5 6; do write_message "$case_dir/work/netmail/$number.msg" Sender Vorn "m$number" 0; done
: >"$case_dir/robot-fails"
cycle 1 TOSS_BUSY_FILE="$busy" RESUME_ATTEMPTS=1
: >"$busy"
touch -d @1000000 "$busy"
cycle 4 TOSS_BUSY_FILE="$busy" RESUME_ATTEMPTS=1
[ "$steps" = scan ] || fail "the held start ran '$steps', not the scan alone"
[ ! -e "$busy" ] || fail "the stale busy file was left for the scan"

case_name="a refusal under --detach reaches the system log"
# A listener of its own in the place of /dev/log, in a mount namespace of
# this case alone; where that cannot be had the case is skipped.
if ! system_log_catchable; then
  echo "cycle_faults: skipped [$case_name]: $system_log_needs"
else
  new_case "$case_name" syslog
  start_system_log "$case_dir/log.sock" "$case_dir/syslog"
  printf 'FINAL_PAS=K\n' >"$case_dir/cycle.conf"
  unshare -m --propagation private sh -c "$system_log_bind"'DRAVOLK_CYCLE_CONF="$3" "$4" --detach' _ \
    "$case_dir/log.sock" "$syslog_target" "$case_dir/cycle.conf" "$cycle_program" >"$case_dir/stdout" 2>&1
  code=$?
  [ "$code" -eq 0 ] && [ ! -s "$case_dir/stdout" ] || fail "--detach ended with $code: $(cat "$case_dir/stdout")"
  stop_system_log "$case_dir/syslog"
  grep -q "dravolk-cycle\[[0-9]*\]: refused: $case_dir/cycle.conf:1: no setting is named FINAL_PAS" "$case_dir/syslog" ||
    fail "the system log got: $(cat "$case_dir/syslog" 2>/dev/null)"
fi

finish "$((10 + ${#limits[@]})) cases"
