#!/bin/bash
# A Dravolk node set up in a Debian 12 root as the README says, under
# systemd itself: the package built there with the README's commands
# (without its tests, which the package step runs), systemd started as the
# root's PID 1 in a PID and mount namespace of its own (the getty units
# masked), then the README's node commands run as written through nsenter
# (its "editor" lines edit the files as this test's sysop would), the
# round trip against a second node (debian/tests/round-trip --systemd:
# binkd.service's exec line, then dravolk-cycle.service itself), and a purge
# that must leave the sysop's mail.
#
#   bash tests/fresh-root/node.sh ROOT
#
# ROOT is a root that fresh_root_make made, with this tree in
# ROOT/root/dravolk (tests/ci.d/fresh_root.sh runs the quick start in it
# first). Needs root and network access to the mirror.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=lib.sh
source tests/fresh-root/lib.sh
root=$(cd "${1:?usage: node.sh ROOT}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "node.sh: needs root" >&2; exit 2; }
started=$SECONDS
systemd_pid=
log=$root.node.log
: >"$log"

fail() {
  echo "node.sh: FAIL: $*" >&2
  exit 1
}
stop_systemd() {
  # Only the PID 1 started here; its namespace ends with it, and its mounts.
  if [ -n "$systemd_pid" ] && kill -0 "$systemd_pid" 2>/dev/null; then
    kill -KILL "$systemd_pid"
    while kill -0 "$systemd_pid" 2>/dev/null; do sleep 0.1; done
  fi
  systemd_pid=
}
trap stop_systemd EXIT

# in_node COMMAND: COMMAND by bash inside the running root, as root, with
# the plain environment of a root shell.
in_node() {
  nsenter --target "$systemd_pid" --mount --pid --uts --ipc --root --wd \
    /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd / && $1"
}

# The README's commands answer apt's questions with a yes, as a sysop does.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90dravolk-test"

echo "== the package, built in the root with the README's commands"
install_tools=$(readme_block "### As a Debian package" "On Debian 12, as root, from the top of the source tree:" | head -n 1)
build_commands=$(readme_block "### As a Debian package" "To build it without the tests")
[ "$install_tools" = "apt-get install dpkg-dev" ] || fail "the README's package commands begin with '$install_tools'"
[ -n "$build_commands" ] || fail "no commands after 'To build it without the tests' in the README"
in_fresh_root "$root" "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; set -e; $install_tools
$build_commands" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "building the package in the root failed"; }
deb=$(cd "$root/root" && ls dravolk_*_*.deb | head -n 1)
[ -n "$deb" ] || fail "the build in the root made no package"
grep -E '^(Need to get|After this operation)' "$log" | sed 's/^/   /'

echo "== systemd in the root, as PID 1 of a namespace of its own"
# What any Debian 12 machine has; minbase leaves it out.
in_fresh_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends systemd systemd-sysv" \
  >>"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "systemd could not be installed in the root"; }
for unit in getty@tty1.service console-getty.service serial-getty@ttyS0.service getty.target; do
  ln -sf /dev/null "$root/etc/systemd/system/$unit"
done
echo dravolk-node >"$root/etc/hostname"
# Its own host name and IPC too: systemd sets the host name. It sets its
# units' mounts up only where / is a mount point.
setsid unshare --pid --fork --mount --uts --ipc --propagation private /bin/sh -c \
  'mount --rbind "$1" "$1" && mount -t proc proc "$1/proc" && exec chroot "$1" /lib/systemd/systemd --system' \
  sh "$root" </dev/null >"$root.systemd.log" 2>&1 &
unshare_pid=$!
for _ in $(seq 100); do
  systemd_pid=$(pgrep -P "$unshare_pid" 2>/dev/null | head -n 1 || true)
  [ -n "$systemd_pid" ] && [ "$(readlink "/proc/$systemd_pid/exe" 2>/dev/null)" = "$root/usr/lib/systemd/systemd" ] && break
  systemd_pid=
  sleep 0.1
done
[ -n "$systemd_pid" ] || { cat "$root.systemd.log" >&2; fail "systemd did not start in the root"; }
state=
for _ in $(seq 120); do
  state=$(in_node 'systemctl is-system-running' 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.5
done
case $state in running | degraded) echo "   systemd is $state" ;; *) fail "systemd in the root is '$state'" ;; esac

echo "== the README's node commands, as written"
node_commands=$(readme_block "## Running a Debian node" "The node's commands, as root,")
[ -n "$node_commands" ] || fail "no commands after \"The node's commands, as root,\" in the README"
port_b=$((20000 + RANDOM % 30000))
# The sysop's edits, one per file the README sends them to: the node
# 2:280/1 with its uplink 2:280/2 (the addresses the shipped crashmail
# settings carry), the stand-in robot of debian/tests/, and binkd's lines.
cat >"$root/root/editor" <<EDITOR
editor() {
  case \$1 in
    /var/spool/ftn/crashmail/crashmail.prefs) sed -i 's/^SYSOP .*/SYSOP "Sysop B"/' "\$1" ;;
    /etc/dravolk/cycle.conf)
      sed -i -e 's|^#NODE_ADDRESSES=.*|NODE_ADDRESSES=2:280/1|' \\
        -e 's|^#ROBOT=.*|ROBOT=/srv/dravolk-round-trip/stand-in-robot|' \\
        -e 's|^#ROBOT_CONFIGS=.*|ROBOT_CONFIGS=cf1|' -e 's|^#FINAL_PASS=.*|FINAL_PASS=K|' "\$1" ;;
    /etc/binkd/binkd.cfg)
      {
        echo 'log /var/log/binkd/binkd.log'
        echo 'domain fidonet /var/spool/ftn/outb 2'
        echo 'address 2:280/1@fidonet'
        echo 'sysname "Node B"'
        echo 'sysop "Sysop B"'
        echo 'location "127.0.0.1"'
        echo 'nodeinfo 115200,TCP,BINKP'
        echo 'iport $port_b'
        echo 'inbound /var/spool/ftn/inb'
        echo 'inbound-nonsecure /var/spool/ftn/inb'
        echo 'temp-inbound /var/spool/ftn/tmp'
        echo 'node 2:280/2@fidonet - round-trip'
        grep '^exec ' /usr/share/doc/dravolk/examples/binkd/binkd-exec.cfg
      } >"\$1" ;;
    *) echo "editor: the test does not know how to edit \$1" >&2; return 1 ;;
  esac
}
EDITOR
printf '%s\n' "$node_commands" | sed 's/^/   $ /'
in_node "cd /root && . /root/editor && set -ex
$node_commands" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "the README's node commands failed"; }

echo "== what the install made"
in_node '
  set -e
  id ftn
  stat -c "%n %U:%G %a" /var/spool/ftn /var/spool/ftn/dravolk /var/spool/ftn/msg/netmail /var/log/dravolk
  systemctl is-enabled dravolk-cycle.timer
  systemctl is-active dravolk-cycle.timer
  systemd-analyze security --offline=true /lib/systemd/system/dravolk-cycle.service | tail -n 1
' >"$root.installed" 2>&1 || { cat "$root.installed" >&2; fail "the installed node is not as it should be"; }
sed 's/^/   /' "$root.installed"
grep -qx '/var/spool/ftn/dravolk ftn:ftn 755' "$root.installed" || fail "/var/spool/ftn/dravolk is not ftn's"
grep -qx '/var/log/dravolk ftn:adm 750' "$root.installed" || fail "/var/log/dravolk is not ftn:adm 750"
exposure=$(sed -n 's/.*Overall exposure level for dravolk-cycle\.service: \([0-9.]*\).*/\1/p' "$root.installed")
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 1.8) }' || fail "the installed service is rated '$exposure'"

echo "== the round trip under systemd"
in_node 'cd /root/dravolk && bash debian/tests/round-trip --systemd' 2>&1 | tee -a "$log" | grep -E '^(--|round-trip|FAIL)' ||
  true
grep -q '^round-trip (systemd): .* 0 failures$' "$log" || { tail -n 40 "$log" >&2; fail "the round trip under systemd failed"; }
in_node 'journalctl --no-pager -o short -u dravolk-cycle.service | tail -n 4; tail -n 3 /var/log/dravolk/cycle.log' |
  sed 's/^/   /'

echo "== logrotate over /var/log/dravolk"
# logrotate is on every standard Debian machine; minbase leaves it out.
in_node 'apt-get install -qq --no-install-recommends logrotate >/dev/null && logrotate -f /etc/logrotate.d/dravolk &&
  stat -c "%n %U:%G %a" /var/log/dravolk/cycle.log /var/log/dravolk/cycle.log.1' >"$root.rotated" 2>&1 ||
  { cat "$root.rotated" >&2; fail "logrotate could not rotate the cycle's log"; }
sed 's/^/   /' "$root.rotated"
grep -qx '/var/log/dravolk/cycle.log ftn:adm 640' "$root.rotated" || fail "the rotated log's successor is not ftn's"
# The next cycle writes on into the new file.
in_node 'systemctl start dravolk-cycle.service && [ -s /var/log/dravolk/cycle.log ]' ||
  fail "the cycle after the rotation did not write its log"

echo "== apt-get purge dravolk, with the sysop's mail in place"
cp examples/sample-netmail/1.msg "$root/var/spool/ftn/msg/netmail/9001.msg"
chown 64000:64000 "$root/var/spool/ftn/msg/netmail/9001.msg" 2>/dev/null || true
sum_before=$(md5sum <"$root/var/spool/ftn/msg/netmail/9001.msg")
in_node 'apt-get purge -qq dravolk' >>"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "apt-get purge dravolk failed"; }
left=()
for path in /usr/bin/dravolk /usr/bin/dravolk-unsent /usr/sbin/dravolk-cycle /etc/dravolk /etc/logrotate.d/dravolk \
  /lib/systemd/system/dravolk-cycle.service /lib/systemd/system/dravolk-cycle.timer \
  /usr/share/doc/dravolk /etc/systemd/system/timers.target.wants/dravolk-cycle.timer /var/lib/dravolk \
  /var/log/dravolk /var/spool/ftn/tmp /var/spool/ftn/msg/bad; do
  [ -e "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
done
# The working directory goes with the cycle's files, unless a DV.$$$ is
# left in it (an Init that found nothing leaves one reading NONE): a list
# is never the package's to delete.
if [ -e "$root/var/spool/ftn/dravolk" ]; then
  kept=$(ls -A "$root/var/spool/ftn/dravolk")
  [ "$kept" = 'DV.$$$' ] || left+=("/var/spool/ftn/dravolk (holding: $(echo $kept))")
fi
[ "${#left[@]}" -eq 0 ] || fail "left behind after the purge: ${left[*]}"
[ "$(md5sum <"$root/var/spool/ftn/msg/netmail/9001.msg")" = "$sum_before" ] || fail "the purge touched the sysop's message"
[ -e "$root/var/spool/ftn/crashmail/crashmail.prefs" ] || fail "the purge removed the sysop's crashmail settings"
in_node 'id ftn' >/dev/null || fail "the purge removed the ftn user"
echo "   the package's files gone; the sysop's message, crashmail settings and the ftn user kept"

stop_systemd
echo "fresh-root node: built, installed, set up as the README says, round trip under systemd, purged, in $((SECONDS - started)) s"
