#!/bin/sh
# One robot cycle over the netmail directory, as a cron job or the mailer's
# after-session hook runs it: toss the incoming mail, list the robot's
# messages with Dravolk Init, run the robot once per configuration with a
# Dravolk Tweek between its runs, end the cycle with Dravolk R (or K), and
# scan the robot's replies out.
#
# Edit the settings below; each can also be given in the environment.

# The robot. It is run once per configuration, as: $ROBOT -C<configuration>
ROBOT=${ROBOT-"vorn -R"}
# Its configurations, in the order of its runs, separated by blanks.
ROBOT_CONFIGS=${ROBOT_CONFIGS-"/etc/vorn/vorn.cf1 /etc/vorn/vorn.cf2 /etc/vorn/vorn.cf3"}

DRAVOLK=${DRAVOLK-dravolk}
NETMAIL_DIR=${NETMAIL_DIR-/var/spool/fido/netmail}
# Dravolk keeps its list DV.$$$ in the current directory, so every pass of
# one cycle runs here.
WORK_DIR=${WORK_DIR-/var/spool/fido}
TOSS=${TOSS-"crashmail TOSS"}
SCAN=${SCAN-"crashmail SCAN"}
# R keeps the handled messages, K deletes them.
FINAL_PASS=${FINAL_PASS-R}

set -u
# The commands and the list of configurations are split into words at
# blanks on purpose; they are never taken as file-name patterns.
set -f

# Runs one step and leaves its exit code in $status. A failure ends the
# cycle at once: Dravolk ends with 255 on every failure, and a command that
# cannot be run (126, 127) must not let the cycle go on as if the robot had
# handled its messages.
run_step() {
  "$@"
  status=$?
  case $status in
    255 | 126 | 127)
      echo "cycle.sh: '$*' ended with errorlevel $status; the cycle stops here" >&2
      exit "$status"
      ;;
  esac
}

cd "$WORK_DIR" || exit 1

# shellcheck disable=SC2086
run_step $TOSS

run_step "$DRAVOLK" Init "$NETMAIL_DIR"
if [ "$status" -ne 1 ]; then
  echo "cycle.sh: no messages for the robot"
  exit 0
fi

first=yes
for config in $ROBOT_CONFIGS; do
  # The robot marks what it handled Received; Tweek clears the marks so that
  # its next configuration sees the same messages.
  if [ "$first" = no ]; then
    run_step "$DRAVOLK" Tweek
  fi
  first=no
  # shellcheck disable=SC2086
  run_step $ROBOT "-C$config"
done

run_step "$DRAVOLK" "$FINAL_PASS"
# shellcheck disable=SC2086
run_step $SCAN
exit 0
