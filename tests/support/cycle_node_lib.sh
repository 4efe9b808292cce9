# What the cycle's shell tests share, sourced after shell_test_lib.sh with
# $scratch and $source_dir set: a node laid out from examples/crashmail/,
# and a system log of the test's own in the place of /dev/log.
# shellcheck shell=bash

# lay_out_crashmail_node DIR: a node laid out as examples/crashmail/ has it,
# under $scratch/DIR; sets root, spool, netmail, prefs and log.
lay_out_crashmail_node() {
  root=$scratch/$1
  spool=$root/var/spool/ftn
  netmail=$spool/msg/netmail
  mkdir -p "$spool"/{inb,outb,tmp,crashmail,msg/netmail,msg/bad,dravolk} "$root/var/log/dravolk"
  prefs=$spool/crashmail/crashmail.prefs
  sed -e "s|/var/spool/ftn|$spool|g" -e "s|/var/log/dravolk|$root/var/log/dravolk|g" \
    "$source_dir/examples/crashmail/crashmail.prefs" >"$prefs"
  log=$root/var/log/dravolk/cycle.log
}

# system_log_catchable: true when this run may put a listener in the place
# of /dev/log, in a mount namespace of its own: root, a /dev/log socket or a
# link into /run (which may lead nowhere without a journal), python3 and
# unshare. Sets syslog_target, the socket /dev/log is or leads to.
system_log_catchable() {
  syslog_target=/dev/log
  [ -L /dev/log ] && syslog_target=$(readlink /dev/log)
  [ "$(id -u)" -eq 0 ] && { [ -S "$syslog_target" ] || [[ $syslog_target == /run/* ]]; } &&
    command -v python3 >/dev/null && unshare -m true 2>/dev/null
}
system_log_needs="needs root, a /dev/log socket or a link into /run, python3 and unshare"

# The head of an `unshare -m --propagation private sh -c` script, $1 the
# listener's socket and $2 syslog_target: binds the socket over the target.
# Without a journal the link leads nowhere: the deepest directory on its way
# that is there gets a tmpfs of the namespace's own (its mounts are
# private), which then holds the link's target; nothing outside changes.
system_log_bind='
    if [ ! -S "$2" ]; then
      above=${2%/*}
      while [ ! -d "$above" ]; do above=${above%/*}; done
      mount -t tmpfs dravolk-log "$above" && mkdir -p "${2%/*}" && : >"$2" || exit 99
    fi
    mount --bind "$1" "$2" || exit 99
'

# start_system_log SOCKET OUTPUT: a listener on the datagram socket SOCKET
# that appends each message, a line each, to OUTPUT, and ends after ten
# quiet seconds; its pid in $listener, running once the socket is there.
start_system_log() {
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(10)
with open(sys.argv[2], "ab") as out:
    try:
        while True:
            out.write(s.recv(65536) + b"\n"); out.flush()
    except socket.timeout:
        pass
' "$1" "$2" &
  listener=$!
  for _ in $(seq 100); do [ -S "$1" ] && break; sleep 0.05; done
}

# stop_system_log OUTPUT: once a refusal reached OUTPUT (or after five
# seconds), the listener ends.
stop_system_log() {
  for _ in $(seq 100); do grep -q 'refused' "$1" 2>/dev/null && break; sleep 0.05; done
  kill "$listener" 2>/dev/null; wait "$listener" 2>/dev/null
}
