#!/bin/sh
# binkd's exec hook of earlier releases, kept for binkd.cfg lines that
# still name it. The line to use now starts the cycle itself:
#   exec "/usr/sbin/dravolk-cycle --detach" *
# (see binkd-exec.cfg beside this file). It takes no settings of its own:
# the cycle reads /etc/dravolk/cycle.conf.
exec /usr/sbin/dravolk-cycle --detach
