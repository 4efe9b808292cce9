#!/bin/bash
# dravolk-cycle --status in each state a node can be in (idle, running,
# stopped, killed, held), with its exit status, and --check: a sound node,
# a missing program, a working directory of another user's (as root: which
# runuser line mends it), an AKA of the tosser's that NODE_ADDRESSES lacks;
# neither changes anything.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
mark_received=$build_dir/tests/mark_received
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$cycle_program" "$mark_received"

running=
cleanup() {
  if [ -n "$running" ]; then kill "$running" 2>/dev/null; wait "$running" 2>/dev/null; fi
}
chmod 755 "$scratch"
mkdir "$scratch/bin"
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
if [ -e "$CASE_DIR/robot-waits" ]; then : >"$CASE_DIR/waiting"; exec sleep 60; fi
if [ -e "$CASE_DIR/robot-fails" ]; then exit 1; fi
exec "$MARK_RECEIVED" >/dev/null
ROBOT
chmod +x "$scratch/bin/robot"
export MARK_RECEIVED=$mark_received

case_dir=$scratch/node
mkdir -p "$case_dir/work/netmail"
for number in 2 3 4; do write_message "$case_dir/work/netmail/$number.msg" Sender Vorn "m$number" 0; done
settings=(DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2" FINAL_PASS=R
          DRAVOLK="$binary" NETMAIL_DIR=netmail WORK_DIR="$case_dir/work" TOSS=true SCAN=true
          LOG_FILE="$case_dir/log" RESUME_ATTEMPTS=2 CASE_DIR="$case_dir")
cycle() { env "${settings[@]}" "$@" "$cycle_program" >/dev/null 2>&1; }
# status EXPECTED FIRST-LINE-PATTERN: --status ends with EXPECTED, its first line matching.
status() {
  local expected=$1 pattern=$2 code
  env "${settings[@]}" "$cycle_program" --status >"$case_dir/status" 2>&1
  code=$?
  [ "$code" -eq "$expected" ] || fail "--status ended with $code, not $expected: $(cat "$case_dir/status")"
  grep -qE "^$pattern\$" <(head -n 1 "$case_dir/status") || fail "--status began: $(head -n 1 "$case_dir/status")"
  grep -qE '^free room: [0-9]+ KB \(MIN_FREE_KB 4096\)$' "$case_dir/status" &&
    grep -qE '^highest message number: [0-9]+ \(NUMBER_WARNING 30000\)' "$case_dir/status" ||
    fail "--status lacks the room or the numbers: $(cat "$case_dir/status")"
}

case_name="idle, before any cycle"
status 0 "idle"
grep -qx 'list: none pending' "$case_dir/status" || fail "a list was reported: $(cat "$case_dir/status")"

case_name="idle after a cycle"
cycle || fail "the cycle failed"
status 0 "idle"
grep -qE '^last cycle: started [-0-9T:+]+, ended [-0-9T:+]+: cycle done: toss 0, Init 1, robot 1 0, robot 2 0, R 1, scan 0$' "$case_dir/status" ||
  fail "the last cycle is not told: $(cat "$case_dir/status")"
# The counts at the normal level, beside the two lines of the cycle.
grep -q 'counts: 0 tossed, 3 listed, 3 handled by robot 1, 3 handled by robot 2, 3 rewritten by R$' "$case_dir/log" ||
  fail "the counts are not logged: $(cat "$case_dir/log")"

case_name="running"
write_message "$case_dir/work/netmail/5.msg" Sender Vorn "m5" 0
: >"$case_dir/robot-waits"
env "${settings[@]}" "$cycle_program" >/dev/null 2>&1 &
running=$!
for _ in $(seq 200); do [ -e "$case_dir/waiting" ] && break; sleep 0.05; done
cp -a "$case_dir/work" "$case_dir/before"
status 0 "running since [-0-9T:+]+, at robot 1 \(cf1\)"
grep -qx 'list: 1 messages listed; 0 of 2 configurations have handled them' "$case_dir/status" ||
  fail "the list is not told: $(cat "$case_dir/status")"
diff -r "$case_dir/before" "$case_dir/work" >/dev/null || fail "--status changed the working directory"
# A start just after --status still hands over: --status took no lock.
env "${settings[@]}" "$cycle_program" >/dev/null 2>&1
code=$?
[ "$code" -eq 3 ] || fail "a start while the cycle runs ended with $code, not 3"

case_name="killed outright"
kill -KILL "$running"
wait "$running" 2>/dev/null
running=
status 1 "stopped at robot 1 \(cf1\): the last cycle ended without recording a stop; the next start resumes there"

case_name="stopped"
rm "$case_dir/robot-waits"
: >"$case_dir/robot-fails"
cycle
status 1 "stopped at robot 1 \(cf1\) \(1 of 2 attempts failed, last status 1\) since [-0-9T:+]+; the next start resumes there"

case_name="held"
cycle
status 4 "held at robot 1 \(cf1\): it failed 2 times \(last status 1\); tried again by itself from [-0-9T:+]+, or at once after the cause is mended and 'dravolk-cycle --clear' is run"
rm "$case_dir/robot-fails"

# check EXPECTED [SETTING=value...]: --check ends with EXPECTED; its words in $case_dir/check.
check() {
  local expected=$1 code
  shift
  (cd "$case_dir/work" && ls -A) >"$case_dir/files-before"
  env "${settings[@]}" "$@" "$cycle_program" --check >"$case_dir/check" 2>&1
  code=$?
  [ "$code" -eq "$expected" ] || fail "--check ended with $code, not $expected: $(cat "$case_dir/check")"
  (cd "$case_dir/work" && ls -A) | cmp -s - "$case_dir/files-before" || fail "--check changed the working directory"
}

case_name="--check of a sound node"
check 0
[ "$(tail -n 1 "$case_dir/check")" = "a start would run" ] || fail "--check said: $(cat "$case_dir/check")"

case_name="--check of a missing program"
check 2 SCAN="no-such-scanner SCAN"
grep -qx 'refused: SCAN: no-such-scanner is not found or cannot be run' "$case_dir/check" ||
  fail "--check said: $(cat "$case_dir/check")"

case_name="--check of an AKA missing from NODE_ADDRESSES"
mkdir -m 755 "$case_dir/crashmail"
printf 'SYSOP "Sysop"\nAKA 2:280/1@fidonet\nAKA 2:280/9@fidonet\n' >"$case_dir/crashmail/crashmail.prefs"
check 0 CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 DRAVOLK_UNSENT="$build_dir/dravolk-unsent" \
  TOSS="true SETTINGS $case_dir/crashmail/crashmail.prefs TOSS"
grep -qx "warning: the tosser's AKA 2:280/9 is not in NODE_ADDRESSES: its mail to the robot stays Sent and is never handled" "$case_dir/check" ||
  fail "--check said: $(cat "$case_dir/check")"
grep -q "AKA 2:280/1 " "$case_dir/check" && fail "an AKA in NODE_ADDRESSES was warned of"

case_name="--check as root of another user's node"
if [ "$(id -u)" -eq 0 ]; then
  nobody_uid=$(id -u nobody 2>/dev/null || echo 65534)
  chown -R "$nobody_uid" "$case_dir/work"
  check 2
  grep -qx "  mend: run the cycle as the owner of WORK_DIR: runuser -u $(id -un "$nobody_uid") -- dravolk-cycle" "$case_dir/check" ||
    fail "--check said: $(cat "$case_dir/check")"
  chown -R 0 "$case_dir/work"
else
  echo "cycle_status: skipped [$case_name]: needs root"
fi

finish "11 cases"
