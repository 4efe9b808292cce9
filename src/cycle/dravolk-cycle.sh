#!/bin/sh
# One robot cycle over the netmail directory, as cron, a systemd timer or the
# mailer's hook runs it: toss the incoming mail, list the robot's messages
# with Dravolk Init, run the robot once per configuration with a Dravolk
# Tweek between its runs, end the cycle with Dravolk R (or K), and scan the
# robot's replies out.
#
# One cycle at a time: the whole cycle holds a lock on a file in WORK_DIR.
# Any step that does not end as planned stops the cycle before the final
# pass, so that no K deletes what the robot has not handled.
#
# Exit status: 0 the cycle ran, or there was nothing for the robot;
# 1 a step did not end as planned and the cycle stopped there (the line on
# standard error names it); 2 a setting is wrong or WORK_DIR cannot be used,
# nothing ran; 75 another cycle held the lock for LOCK_WAIT seconds, nothing
# ran.
#
# Edit the settings below; each can also be given in the environment.

# The robot. It is run once per configuration, as: $ROBOT -C<configuration>
ROBOT=${ROBOT-"vorn -R"}
# Its configurations, in the order of its runs, separated by blanks.
ROBOT_CONFIGS=${ROBOT_CONFIGS-"/etc/vorn/vorn.cf1 /etc/vorn/vorn.cf2 /etc/vorn/vorn.cf3"}
# The robot's exit statuses that mean it handled its messages.
ROBOT_OK=${ROBOT_OK-0}

DRAVOLK=${DRAVOLK-dravolk}
DRAVOLK_UNSENT=${DRAVOLK_UNSENT-dravolk-unsent}
NETMAIL_DIR=${NETMAIL_DIR-/var/spool/ftn/msg/netmail}
# Dravolk keeps its list DV.$$$ in the current directory, so every pass of
# one cycle runs here; the cycle's lock file is here too.
WORK_DIR=${WORK_DIR-/var/spool/ftn/dravolk}

# The tosser's toss and scan, and their exit statuses that mean success.
TOSS=${TOSS-"crashmail SETTINGS /etc/crashmail/crashmail.prefs TOSS"}
SCAN=${SCAN-"crashmail SETTINGS /etc/crashmail/crashmail.prefs SCAN"}
TOSS_OK=${TOSS_OK-0}
# yes: run dravolk-unsent on NETMAIL_DIR after the toss, for a tosser that
# marks every netmail it imports Sent (crashmail does).
CLEAR_SENT_AFTER_TOSS=${CLEAR_SENT_AFTER_TOSS-no}

# R keeps the handled messages, K deletes them.
FINAL_PASS=${FINAL_PASS-R}
# Seconds to wait for a cycle that still runs before giving up.
LOCK_WAIT=${LOCK_WAIT-600}
# Empty: each step's output and status go to the system log (logger -t
# dravolk). Otherwise the file they are appended to, each line with a time.
LOG_FILE=${LOG_FILE-}

set -u
# The commands and the list of configurations are split into words at
# blanks on purpose; they are never taken as file-name patterns.
set -f

# log: appends its standard input, line by line, to the log.
log() {
  if [ -n "$LOG_FILE" ]; then
    stamp=$(date '+%Y-%m-%dT%H:%M:%S%z')
    sed "s/^/$stamp cycle.sh[$$]: /" >>"$LOG_FILE"
  else
    # Without a system log the lines are lost, but the cycle goes on.
    logger -t dravolk --id=$$ 2>/dev/null || true
  fi
}

say() {
  printf '%s\n' "$*" | log
}

# Stops a cycle that has not begun: nothing ran.
refuse() {
  echo "cycle.sh: $1" >&2
  say "refused: $1"
  exit "$2"
}

final_pass_done=no

# stop STEP STATUS WHY: the step did not end as planned; nothing after it
# runs, above all not the final pass.
stop() {
  if [ "$final_pass_done" = yes ]; then
    rest="the final pass had run"
  else
    rest="the final pass did not run and every message stays as the steps before left it"
  fi
  line="cycle.sh: stopped: $1 ended with status $2 ($3); $rest"
  echo "$line" >&2
  say "$line"
  exit 1
}

# The shell gives a command ended by signal N the status 128 + N.
by_signal() {
  [ "$1" -gt 128 ] && [ "$1" -lt 193 ]
}

why() {
  if by_signal "$1"; then
    echo "ended by signal SIG$(kill -l "$1" 2>/dev/null || echo "$(($1 - 128))")"
  else
    case $1 in
      126) echo "could not be run" ;;
      127) echo "not found" ;;
      *) echo "$2" ;;
    esac
  fi
}

# in_list STATUS LIST: whether the status is one of the list's numbers.
in_list() {
  case " $2 " in
    *" $1 "*) return 0 ;;
  esac
  return 1
}

# run_step NAME COMMAND...: runs the command with its output into the log,
# its CR removed, and leaves its exit status in $status.
run_step() {
  step=$1
  shift
  say "$step: $*"
  "$@" >"$output" 2>&1
  status=$?
  tr -d '\r' <"$output" | sed "s/^/$step| /" | log
  say "$step: status $status"
}

# check_step NAME STATUS ACCEPTED WHY: stops unless the status is accepted.
check_step() {
  if by_signal "$2" || ! in_list "$2" "$3"; then
    stop "$1" "$2" "$(why "$2" "$4")"
  fi
}

is_number_list() {
  for word in $1; do
    case $word in
      '' | *[!0-9]*) return 1 ;;
    esac
  done
  [ -n "$1" ]
}

case $FINAL_PASS in
  K | R) ;;
  *) refuse "FINAL_PASS is K or R, not '$FINAL_PASS'" 2 ;;
esac
case $CLEAR_SENT_AFTER_TOSS in
  yes | no) ;;
  *) refuse "CLEAR_SENT_AFTER_TOSS is yes or no, not '$CLEAR_SENT_AFTER_TOSS'" 2 ;;
esac
case $LOCK_WAIT in
  '' | *[!0-9]*) refuse "LOCK_WAIT is a number of seconds, not '$LOCK_WAIT'" 2 ;;
esac
is_number_list "$TOSS_OK" || refuse "TOSS_OK is a list of exit statuses, not '$TOSS_OK'" 2
is_number_list "$ROBOT_OK" || refuse "ROBOT_OK is a list of exit statuses, not '$ROBOT_OK'" 2
# Without a configuration the final pass would follow Init at once.
case $ROBOT_CONFIGS in
  *[![:space:]]*) ;;
  *) refuse "ROBOT_CONFIGS names no configuration" 2 ;;
esac
command -v flock >/dev/null || refuse "flock is missing (Debian package util-linux)" 2

cd "$WORK_DIR" 2>/dev/null || refuse "cannot work in WORK_DIR '$WORK_DIR'" 2
# Root must not run the cycle where others can plant files or links.
if [ "$(id -u)" -eq 0 ]; then
  for dir in . "$NETMAIL_DIR"; do
    if [ -n "$(find "$dir/" -maxdepth 0 -perm /022 2>/dev/null)" ]; then
      refuse "runs as root, but '$dir' (in $WORK_DIR) is writable by group or others; run it as the ftn user" 2
    fi
  done
fi

lock_file=dravolk-cycle.lock
[ ! -L "$lock_file" ] || refuse "$WORK_DIR/$lock_file is a symbolic link" 2
# The lock is on this file, never on WORK_DIR itself, which a Dravolk pass
# may lock while it runs. The robot and the other steps inherit it, so a
# step left running by a killed script still keeps the next cycle out.
# (A failed redirection of exec would end the script before refuse.)
(: >>"$lock_file") 2>/dev/null || refuse "cannot open $WORK_DIR/$lock_file" 2
exec 9>>"$lock_file"
if ! flock -w "$LOCK_WAIT" 9; then
  refuse "another cycle has held $WORK_DIR/$lock_file for $LOCK_WAIT seconds; this one stops without touching anything" 75
fi

output=$(mktemp "${TMPDIR:-/tmp}/dravolk-cycle.XXXXXX") || refuse "cannot make a file for the steps' output" 2
trap 'rm -f "$output"' EXIT
trap 'exit 1' HUP INT TERM
say "cycle starts in $WORK_DIR, as $(id -un)"

# shellcheck disable=SC2086
run_step toss $TOSS
check_step toss "$status" "$TOSS_OK" "not in TOSS_OK ($TOSS_OK)"

if [ "$CLEAR_SENT_AFTER_TOSS" = yes ]; then
  run_step dravolk-unsent "$DRAVOLK_UNSENT" "$NETMAIL_DIR"
  check_step dravolk-unsent "$status" "0 1" "it could not read or write the netmail directory"
fi

run_step Init "$DRAVOLK" Init "$NETMAIL_DIR"
if [ "$status" -eq 0 ]; then
  say "no messages for the robot; cycle done"
  exit 0
fi
check_step Init "$status" 1 "a Dravolk failure; its number is in the log"

run=0
for config in $ROBOT_CONFIGS; do
  # The robot marks what it handled Received; Tweek clears the marks so that
  # its next configuration sees the same messages.
  if [ "$run" -gt 0 ]; then
    run_step Tweek "$DRAVOLK" Tweek
    if [ "$status" -eq 0 ]; then stop Tweek 0 "the list DV.\$\$\$ is gone"; fi
    check_step Tweek "$status" 1 "a Dravolk failure; its number is in the log"
  fi
  run=$((run + 1))
  # shellcheck disable=SC2086
  run_step "robot $run" $ROBOT "-C$config"
  check_step "robot $run ($config)" "$status" "$ROBOT_OK" "not in ROBOT_OK ($ROBOT_OK)"
done

run_step "$FINAL_PASS" "$DRAVOLK" "$FINAL_PASS"
if [ "$status" -eq 0 ]; then stop "$FINAL_PASS" 0 "the list DV.\$\$\$ is gone"; fi
check_step "$FINAL_PASS" "$status" 1 "a Dravolk failure; its number is in the log"
final_pass_done=yes

# shellcheck disable=SC2086
run_step scan $SCAN
check_step scan "$status" "$TOSS_OK" "not in TOSS_OK ($TOSS_OK)"
say "cycle done"
exit 0
