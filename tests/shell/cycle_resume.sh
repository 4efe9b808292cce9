#!/bin/bash
# A cycle that stops in the middle of its robot runs, and the starts after
# it: a robot killed by SIGSEGV after one message, a robot that hangs past
# ROBOT_TIMEOUT, a TERM to the cycle while the robot works, the cycle killed
# outright while the robot works (and while a child of the robot works) and
# just after K, and a robot that keeps
# failing until the cycle is held. In
# every case each listed message must be handled exactly once by each robot
# configuration and then deleted by K, none left behind, and nothing else
# touched. The stand-in robot handles only messages not yet marked
# Received, as the robot does, and notes each (configuration, message).
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$build_dir/dravolk-cycle"

cleanup() {
  # A robot left sleeping by a failed check, by its recorded pid only.
  for pid_file in "$scratch"/*/robot.pid; do
    [ -e "$pid_file" ] && kill -KILL "$(cat "$pid_file")" 2>/dev/null
  done
}

mkdir "$scratch/bin"
# The robot. $CASE_DIR/fault, when there, holds "KIND CONFIG COUNT [always]":
# in that configuration, after COUNT messages, it is killed by SIGSEGV
# (segv), sleeps past any timeout (hang), or says it is waiting and sleeps
# (wait; deaf: deaf to TERM too; fork: leaves a child of its own sleeping);
# without "always" the fault file is used up.
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
source "$SOURCE_DIR/tests/shell/message_file.sh"
config=${1#-C}
echo $$ >"$CASE_DIR/robot.pid"
fault_kind= fault_config= fault_count= fault_always=
if [ -e "$CASE_DIR/fault" ]; then read -r fault_kind fault_config fault_count fault_always <"$CASE_DIR/fault"; fi
handled=0
while IFS= read -r entry; do
  entry=${entry%$'\r'}
  [ "$entry" = NONE ] && continue
  file=$NETMAIL/${entry##*\\}
  [ -f "$file" ] || continue
  word=$(attribute_word "$file")
  (( word & 4 )) && continue
  if [ "$config" = "$fault_config" ] && [ "$handled" -eq "$fault_count" ]; then
    [ "$fault_always" = always ] || rm -f "$CASE_DIR/fault"
    case $fault_kind in
      segv) kill -SEGV $$ ;;
      hang) exec sleep 300 ;;
      wait) : >"$CASE_DIR/waiting"; exec sleep 300 ;;
      deaf) trap '' TERM; : >"$CASE_DIR/waiting"; exec sleep 300 ;;
      fork) sleep 300 & echo $! >"$CASE_DIR/grandchild.pid"; : >"$CASE_DIR/waiting"; wait; exit 1 ;;
    esac
  fi
  echo "$config $(subject "$file")" >>"$CASE_DIR/handled"
  set_attribute_word "$file" $((word | 4))
  handled=$((handled + 1))
done <DV.\$\$\$
exit 0
ROBOT
printf '#!/bin/sh\necho "$0" >>"$CASE_DIR/steps"\n' >"$scratch/bin/toss"
chmod +x "$scratch"/bin/*
export SOURCE_DIR=$source_dir

configs="cf1 cf2 cf3"
robot_messages=(m2 m3 m4 m5)

# start [SETTING=value...]: one start of the cycle, in the background; its
# pid in $started.
start() {
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="$configs" \
    FINAL_PASS=K DRAVOLK="$binary" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" \
    TOSS="$scratch/bin/toss" SCAN=true LOG_FILE="$case_dir/log" LOCK_WAIT=5 ROBOT_TIMEOUT=30 \
    CASE_DIR="$case_dir" NETMAIL="$case_dir/work/netmail" "$@" \
    "$cycle_program" >>"$case_dir/stdout" 2>"$case_dir/stderr" &
  started=$!
}
# run_start EXPECTED [SETTING=value...]: a start to its end.
run_start() {
  local expected=$1 code
  shift
  start "$@"
  { wait "$started"; } 2>/dev/null
  code=$?
  [ "$code" -eq "$expected" ] || fail "a start ended with $code, not $expected: $(cat "$case_dir/stderr")"
}
wait_for_file() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.05; done
  return 1
}
# expect_stop TEXT: standard error of the last start is this stop line.
expect_stop() {
  [ "$(cat "$case_dir/stderr")" = "dravolk-cycle: stopped: $1" ] ||
    fail "the stop said '$(cat "$case_dir/stderr")', not '$1'"
}
robot_gone() {
  local pid
  pid=$(cat "$case_dir/robot.pid")
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  fail "the robot (pid $pid) still runs after its cycle stopped"
}

# Each configuration handled each message to the robot once, K deleted
# them, the message to the sysop is as it was, and no stop is recorded.
expect_all_handled() {
  local expected actual config message
  expected=$(for config in $configs; do for message in "${robot_messages[@]}"; do echo "$config $message"; done; done | sort)
  actual=$(sort "$case_dir/handled" 2>/dev/null)
  [ "$actual" = "$expected" ] ||
    fail "handled (configuration, message): $(echo $actual); duplicates: $(sort "$case_dir/handled" | uniq -d | paste -sd,)"
  [ "$(cd "$case_dir/work/netmail" && ls)" = 6.msg ] ||
    fail "the netmail directory holds $(ls "$case_dir/work/netmail" | paste -sd ' '), not only 6.msg"
  cmp -s "$case_dir/work/netmail/6.msg" "$case_dir/sysop.msg" || fail "the message to the sysop changed"
  [ ! -e "$case_dir/work/dravolk-cycle.state" ] || fail "a stop is still recorded: $(cat "$case_dir/work/dravolk-cycle.state")"
}

new_case() {
  case_name=$1
  case_dir=$scratch/$2
  mkdir -p "$case_dir/work/netmail"
  for number in 2 3 4 5; do write_message "$case_dir/work/netmail/$number.msg" "Sender" "Vorn" "m$number" 0; done
  write_message "$case_dir/work/netmail/6.msg" "Sender" "Sysop" "m6" 0
  cp "$case_dir/work/netmail/6.msg" "$case_dir/sysop.msg"
}

new_case "a robot killed by SIGSEGV after one message" segv
echo "segv cf2 1" >"$case_dir/fault"
run_start 1
expect_stop "robot 2 (cf2) ended with status 139 (ended by signal SIGSEGV); the final pass did not run; the next start resumes at this step"
grep -qx 'step=robot' "$case_dir/work/dravolk-cycle.state" && grep -qx 'index=2' "$case_dir/work/dravolk-cycle.state" ||
  fail "the stop at robot 2 was not recorded: $(cat "$case_dir/work/dravolk-cycle.state")"
[ "$(stat -c %a "$case_dir/work/dravolk-cycle.state")" = 600 ] || fail "the record is not the runner's alone"
run_start 0
expect_all_handled
grep -q 'resuming the stopped cycle at robot 2 (cf2)' "$case_dir/log" || fail "the log does not say where it resumed"

new_case "a robot that hangs past ROBOT_TIMEOUT" hang
echo "hang cf1 2" >"$case_dir/fault"
run_start 1 ROBOT_TIMEOUT=1
expect_stop "robot 1 (cf1) ended with status 124 (it ran longer than ROBOT_TIMEOUT (1 seconds) and was ended); the final pass did not run; the next start resumes at this step"
robot_gone
run_start 0 ROBOT_TIMEOUT=1
expect_all_handled

new_case "a TERM to the cycle while the robot works" term
echo "wait cf2 1" >"$case_dir/fault"
start
cycle=$started
wait_for_file "$case_dir/waiting" || fail "the robot never got to its second message"
kill -TERM "$cycle"
wait "$cycle"
code=$?
[ "$code" -eq 1 ] || fail "the cycle ended with $code after TERM, not 1"
expect_stop "robot 2 (cf2) ended with status 143 (the cycle got SIGTERM and ended the step); the final pass did not run; the next start resumes at this step"
grep -q 'stopped: robot 2 (cf2) ended with status 143' "$case_dir/log" || fail "the log does not record the stop"
robot_gone
run_start 0
expect_all_handled

new_case "a TERM to the cycle while the robot is deaf to TERM" deaf
echo "deaf cf1 0" >"$case_dir/fault"
start
cycle=$started
wait_for_file "$case_dir/waiting" || fail "the robot never started"
kill -TERM "$cycle"
{ wait "$cycle"; } 2>/dev/null
code=$?
[ "$code" -eq 1 ] || fail "the cycle ended with $code after TERM, not 1"
# KILL follows TERM after a grace.
robot_gone
run_start 0
expect_all_handled

new_case "the cycle killed outright" kill
echo "wait cf3 2" >"$case_dir/fault"
start
cycle=$started
wait_for_file "$case_dir/waiting" || fail "the robot never got to its third message"
kill -KILL "$cycle"
wait "$cycle" 2>/dev/null
# No step outlives its cycle, and none holds its lock: the robot goes with
# it, and the next start resumes at once.
robot_gone
run_start 0 LOCK_WAIT=1
expect_all_handled
grep -q 'the last cycle (at robot 3 (cf3)) ended without recording a stop' "$case_dir/log" ||
  fail "the silent end was not noticed"
grep -q 'resuming the stopped cycle at robot 3 (cf3) (attempt 1 of 3)' "$case_dir/log" ||
  fail "the silent end was counted as a failed attempt: $(grep resuming "$case_dir/log")"

new_case "the cycle killed while the robot's child works on" orphan
echo "fork cf2 1" >"$case_dir/fault"
start
cycle=$started
wait_for_file "$case_dir/waiting" || fail "the robot never got to its second message"
kill -KILL "$cycle"
wait "$cycle" 2>/dev/null
grandchild=$(cat "$case_dir/grandchild.pid")
kill -0 "$grandchild" 2>/dev/null || fail "the robot's child did not outlive the cycle (the case proves nothing)"
# The next start ends the recorded process group before it resumes.
run_start 0
for _ in $(seq 100); do kill -0 "$grandchild" 2>/dev/null || break; sleep 0.05; done
kill -0 "$grandchild" 2>/dev/null && fail "the robot's child (pid $grandchild) still runs after the next start"
grep -q 'ended process group [0-9]*, left running by the last cycle' "$case_dir/log" ||
  fail "the next start did not end what the killed cycle left running"
expect_all_handled

new_case "the cycle killed just after K, before the scan is recorded" after-k
# Dravolk as the cycle runs it, but K takes the cycle (its pid is in the
# lock file) down with it the moment it has ended.
cat >"$case_dir/dravolk" <<DRAVOLK
#!/bin/sh
"$binary" "\$@"
code=\$?
[ "\$1" = K ] && kill -KILL "\$(cat dravolk-cycle.lock)"
exit \$code
DRAVOLK
chmod +x "$case_dir/dravolk"
run_start 137 DRAVOLK="$case_dir/dravolk"
[ ! -e "$case_dir/work/DV.\$\$\$" ] || fail "K did not run to its end"
grep -qx 'step=final' "$case_dir/work/dravolk-cycle.state" || fail "the record is not at the final pass"
run_start 0
expect_all_handled
grep -q 'the final pass had ended before the stop; going on with the scan' "$case_dir/log" ||
  fail "the resumed cycle did not see that K had ended"

new_case "a robot that fails at every attempt is held" held
echo "segv cf1 1 always" >"$case_dir/fault"
# Each attempt handles one more message, then fails again.
run_start 1 RESUME_ATTEMPTS=3
run_start 1 RESUME_ATTEMPTS=3
run_start 1 RESUME_ATTEMPTS=3
grep -q "it failed 3 times, so the cycle is held until 'dravolk-cycle --clear'" "$case_dir/stderr" ||
  fail "the third stop does not say that the cycle is held: $(cat "$case_dir/stderr")"
cp -a "$case_dir/work" "$case_dir/before-held"
run_start 4 RESUME_ATTEMPTS=3
[ "$(cat "$case_dir/stderr")" = "dravolk-cycle: held: robot 1 (cf1) failed 3 times (last status 139); nothing is touched until the cause is mended and 'dravolk-cycle --clear' is run" ] ||
  fail "a held start said '$(cat "$case_dir/stderr")'"
diff -r "$case_dir/before-held" "$case_dir/work" >/dev/null || fail "a held start changed the working or netmail directory"
[ "$(grep -c . "$case_dir/steps")" -eq 1 ] || fail "the toss ran again after the first stop"
rm "$case_dir/fault"
env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT_CONFIGS="$configs" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" LOG_FILE="$case_dir/log" \
  "$cycle_program" --clear >"$case_dir/stdout" 2>&1 || fail "--clear failed: $(cat "$case_dir/stdout")"
[ "$(cat "$case_dir/stdout")" = "dravolk-cycle: cleared; the next start resumes at robot 1 (cf1)" ] ||
  fail "--clear said '$(cat "$case_dir/stdout")'"
run_start 0 RESUME_ATTEMPTS=3
expect_all_handled

finish "8 cases"
