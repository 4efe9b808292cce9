#!/bin/sh
# binkd's exec hook: once a session has brought packets, starts one robot
# cycle in the background and returns at once, so that binkd's session
# process is not held up by the robot. The cycle's own lock keeps cycles one
# at a time; its output and status go to the system log (logger -t dravolk)
# or to the cycle's LOG_FILE.
#
# In /etc/binkd/binkd.cfg (see binkd-exec.cfg beside this file):
#   exec "/bin/sh /usr/local/bin/dravolk-binkd-hook" *.pkt *.PKT
#
# binkd runs it as its own user (ftn on Debian), never as root.

# A copy of src/cycle/dravolk-cycle.sh with its settings edited.
CYCLE=${CYCLE-/usr/local/bin/dravolk-cycle}

setsid sh "$CYCLE" </dev/null >/dev/null 2>&1 &
exit 0
