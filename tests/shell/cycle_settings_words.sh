#!/bin/bash
# Paths with blanks in them, as a sysop writes them in cycle.conf and in the
# environment: the netmail directory, WORK_DIR, the log, the settings
# file, a robot configuration and the programs (robot, toss, Dravolk,
# dravolk-unsent) each reach their step as one word, and the whole cycle
# runs. A backslash outside quotes and a quote that is not closed are
# refused with their place, nothing run.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
mark_received=$build_dir/tests/mark_received
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$cycle_program" "$mark_received"

chmod 755 "$scratch"
programs="$scratch/my programs"
node="$scratch/my node"
mkdir -p "$programs" "$node/work dir/net mail" "$node/conf dir"
cp "$binary" "$programs/dra volk"
cp "$build_dir/dravolk-unsent" "$programs/dravolk unsent"
# Each program writes its arguments, one a line, to a file of its own.
cat >"$programs/the robot" <<'ROBOT'
#!/bin/bash
printf '%s\n' "$@" >>"$CASE_DIR/robot.args"
[ ! -e "$CASE_DIR/robot-fails" ] || exit 1
exec "$MARK_RECEIVED" >/dev/null
ROBOT
cat >"$programs/the tosser" <<'TOSSER'
#!/bin/bash
printf '%s\n' "$@" >>"$CASE_DIR/tosser.args"
TOSSER
chmod +x "$programs/the robot" "$programs/the tosser"
export MARK_RECEIVED=$mark_received CASE_DIR=$node

conf="$node/conf dir/cycle.conf"
cat >"$conf" <<CONF
# Paths with blanks, quoted as a shell would.
NETMAIL_DIR='$node/work dir/net mail'
WORK_DIR="$node/work dir"
LOG_FILE='$node/cycle log'
ROBOT="'$programs/the robot' -R"
ROBOT_CONFIGS="'$node/conf dir/vorn one.cf' vorn2.cf"
TOSS='"$programs/the tosser" SETTINGS "$node/conf dir/crash mail.prefs" TOSS'
SCAN=true
DRAVOLK='$programs/dra volk'
DRAVOLK_UNSENT="'$programs/dravolk unsent'"
NODE_ADDRESSES=2:280/1
FINAL_PASS=R
RESUME_ATTEMPTS=2
CONF
chmod 644 "$conf"
# To the robot and marked Sent, as crashmail tosses them.
for number in 2 3 4; do write_message "$node/work dir/net mail/$number.msg" Sender Vorn "m$number" 8; done

# cycle [NAME=value...]: one start with the settings file, nothing of the
# caller's environment naming a setting; its status in $code.
cycle() {
  env -u ROBOT -u TOSS -u NETMAIL_DIR -u WORK_DIR -u LOG_FILE -u ROBOT_CONFIGS -u DRAVOLK -u DRAVOLK_UNSENT \
    -u NODE_ADDRESSES -u CLEAR_SENT_AFTER_TOSS \
    DRAVOLK_CYCLE_CONF="$conf" "$@" "$cycle_program" >"$node/stdout" 2>"$node/stderr"
  code=$?
}

case_name="the whole cycle"
cycle
[ "$code" -eq 0 ] || fail "the cycle ended with $code, not 0: $(cat "$node/stderr") $(cat "$node/cycle log")"
expected_robot=$(printf '%s\n' -R "-C$node/conf dir/vorn one.cf" -R -Cvorn2.cf)
[ "$(cat "$node/robot.args")" = "$expected_robot" ] || fail "the robot was given: $(cat "$node/robot.args")"
expected_toss=$(printf '%s\n' SETTINGS "$node/conf dir/crash mail.prefs" TOSS)
[ "$(cat "$node/tosser.args")" = "$expected_toss" ] || fail "the tosser was given: $(cat "$node/tosser.args")"
for number in 2 3 4; do
  [ $(($(attribute_word "$node/work dir/net mail/$number.msg") & 4)) -ne 0 ] || fail "$number.msg was not handled"
done
grep -q 'counts: 0 tossed, 3 released by dravolk-unsent, 3 listed, 3 handled by robot 1, 3 handled by robot 2, 3 rewritten by R$' "$node/cycle log" ||
  fail "the log lacks the counts: $(cat "$node/cycle log")"

case_name="the same words from the environment"
rm -f "$node/robot.args"
write_message "$node/work dir/net mail/5.msg" Sender Vorn m5 8
cycle ROBOT="\"$programs/the robot\" -R" ROBOT_CONFIGS="'$node/conf dir/vorn one.cf'" LOG_LEVEL=verbose
[ "$code" -eq 0 ] || fail "the cycle ended with $code, not 0: $(cat "$node/stderr")"
expected_robot=$(printf '%s\n' -R "-C$node/conf dir/vorn one.cf")
[ "$(cat "$node/robot.args")" = "$expected_robot" ] || fail "the robot was given: $(cat "$node/robot.args")"
# The verbose log shows each word as one, as the settings write it.
grep -qF ": '$programs/the robot' -R '-C$node/conf dir/vorn one.cf'" "$node/cycle log" ||
  fail "the verbose log does not show the robot's words: $(grep 'the robot' "$node/cycle log")"

case_name="a stopped robot, its list counted whole"
write_message "$node/work dir/net mail/6.msg" Sender Vorn m6 8
: >"$node/robot-fails"
cycle
[ "$code" -eq 1 ] || fail "the cycle ended with $code, not 1: $(cat "$node/stderr")"
env -u ROBOT DRAVOLK_CYCLE_CONF="$conf" "$cycle_program" --status >"$node/status" 2>&1
grep -qx 'list: 1 messages listed; 0 of 2 configurations have handled them' "$node/status" ||
  fail "--status miscounts the list: $(cat "$node/status")"
rm "$node/robot-fails"

# refused TEXT [NAME=value...]: the start ends with 2 and says TEXT, and no step ran.
refused() {
  local text=$1
  shift
  rm -f "$node/robot.args" "$node/tosser.args"
  cycle "$@"
  [ "$code" -eq 2 ] || fail "the start ended with $code, not 2"
  grep -qF -- "$text" "$node/stderr" || fail "the refusal is not told: $(cat "$node/stderr")"
  [ ! -e "$node/robot.args" ] && [ ! -e "$node/tosser.args" ] || fail "a step ran"
}
case_name="a backslash outside quotes"
cp "$conf" "$node/conf.good"
printf '%s\n' 'NETMAIL_DIR=C:\fido\netmail' >>"$conf"
refused "$conf:14: NETMAIL_DIR has a \\ outside quotes, which a shell drops: put the value in '...'"
cp "$node/conf.good" "$conf"
case_name="a quote not closed, from the environment"
refused "ROBOT (in the environment): a ' is not closed among its words" ROBOT="'$programs/the robot -R"

finish "paths with blanks"
