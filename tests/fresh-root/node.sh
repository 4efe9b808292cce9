#!/bin/bash
# A Dravolk node set up in a Debian 12 root as its documents say, under
# systemd itself: the package built there with the README's commands
# (without its tests, which the package step runs) and installed alone
# (no warning may show), systemd started as the root's PID 1, walled off
# from the host (below), then the node block of debian/README.Debian
# (and README.md's, which must be the same) run as written: a netmail to
# VORN that waits in binkd's inbound must be Received after it, with
# binkd active after its restart. Then a packet copied into the inbound
# must start a cycle through dravolk-cycle.path (binkd has no exec line),
# the round trip against a second node (debian/tests/round-trip
# --systemd), a reinstall over the running timer (which must keep
# running), logrotate, and a purge with a stopped cycle, which must leave
# its record, the DV.$$$, the sysop's mail and crashmail's files.
#
#   bash tests/fresh-root/node.sh ROOT
#
# ROOT is a root that fresh_root_make made, with this tree in
# ROOT/root/dravolk (tests/ci.d/fresh_root.sh runs the quick start in it
# first). Needs root and network access to the mirror.
#
# The booted systemd must touch nothing of the host's: it runs in PID,
# mount, UTS, IPC and cgroup namespaces of its own (its cgroups in one
# subtree, removed at the end), told it is in a container, without the
# capabilities to load modules or set the clock, with /proc/sys and
# /sys read-only and a /dev of its own holding only fresh null, zero,
# full, random, urandom and tty nodes (and ptys and shared memory of its
# own), and every unit that acts on the
# kernel, the clock or devices masked. The host's sysctls and /dev
# (names, owners, modes) are compared before and after.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=lib.sh
source tests/fresh-root/lib.sh
root=$(cd "${1:?usage: node.sh ROOT}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "node.sh: needs root" >&2; exit 2; }
started=$SECONDS
systemd_pid=
cgroup=
log=$root.node.log
: >"$log"

fail() {
  echo "node.sh: FAIL: $*" >&2
  exit 1
}

# The host's state that the root must not change: every sysctl but those
# that move by themselves (counters of dentries, inodes, open files and
# AIO, the quota code's statistics, which count every sync on the
# machine, the last PID given out, the pty count, the entropy estimate and
# the random UUID that each read makes anew, conntrack's count), and
# every name in /dev with its owner, group, mode and type (what is mounted
# below /dev, such as pts and shm, holds other sessions' entries).
host_state() {
  sysctl -a 2>/dev/null | grep -v -E '^(fs\.(dentry-state|inode-nr|inode-state|file-nr|aio-nr|quota\.[a-z_]+)|kernel\.ns_last_pid|kernel\.pty\.nr|kernel\.random\.(entropy_avail|uuid)|net\.netfilter\.nf_conntrack_count) ' |
    sort
  find /dev -xdev -printf '%p %u %g %m %y\n' | sort
}
host_before=$root.host-before
host_state >"$host_before"

stop_systemd() {
  # Only the PID 1 started here; its namespaces end with it, and its mounts.
  if [ -n "$systemd_pid" ] && kill -0 "$systemd_pid" 2>/dev/null; then
    kill -KILL "$systemd_pid"
    while kill -0 "$systemd_pid" 2>/dev/null; do sleep 0.1; done
  fi
  systemd_pid=
  # Its cgroups, once the last of its processes is gone.
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    for _ in $(seq 100); do
      [ -z "$(find "$cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] && break
      sleep 0.1
    done
    find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
    [ ! -d "$cgroup" ] || echo "node.sh: $cgroup could not be removed" >&2
  fi
  cgroup=
}
# Whatever ends the test, once systemd ran: the host as it was.
booted=no
host_unchanged() {
  host_state >"$root.host-after"
  if ! diff "$host_before" "$root.host-after" >&2; then
    echo "node.sh: FAIL: the host's sysctls or /dev changed while the root's systemd ran (- before, + after)" >&2
    return 1
  fi
  echo "   the host's sysctls and /dev as they were"
}
finish() {
  local status=$?
  stop_systemd
  if [ "$booted" = yes ]; then
    host_unchanged || status=1
  fi
  exit "$status"
}
trap finish EXIT

# in_node COMMAND: COMMAND by bash inside the running root, as root, with
# the plain environment of a root shell.
in_node() {
  nsenter --target "$systemd_pid" --mount --pid --uts --ipc --root --wd \
    /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd / && $1"
}

# no_warning FILE WHAT: FILE, the output of an install, holds no warning
# and no complaint of adduser's.
no_warning() {
  if grep -i -E 'warn|useradd|groupadd|can.t be accessed|SYS_UID_MAX|already exists' "$1" >&2; then
    fail "$2 printed the lines above"
  fi
}

# The README's commands answer apt's questions with a yes, as a sysop does.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90dravolk-test"

echo "== the package, built in the root with the README's commands"
if grep -q '^### As a Debian package' README.md; then
  install_tools=$(readme_block "### As a Debian package" "On Debian 12, as root, from the top of the source tree:" | head -n 1)
  build_commands=$(readme_block "### As a Debian package" "To build it without the tests")
  [ "$install_tools" = "apt-get install dpkg-dev" ] || fail "the README's package commands begin with '$install_tools'"
  [ -n "$build_commands" ] || fail "no commands after 'To build it without the tests' in the README"
else
  # A README without the section (its reference moved elsewhere): the
  # package is built as Debian's tools build it without its tests.
  echo "SKIP: the README's package commands: README.md has no '### As a Debian package' section; built with dpkg-buildpackage"
  install_tools="apt-get install dpkg-dev"
  build_commands="apt-get build-dep -P nocheck ./
DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -Pnocheck"
fi
in_fresh_root "$root" "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq; set -e; $install_tools
$build_commands" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "building the package in the root failed"; }
deb=$(cd "$root/root" && ls dravolk_*_*.deb | head -n 1)
[ -n "$deb" ] || fail "the build in the root made no package"
grep -E '^(Need to get|After this operation)' "$log" | sed 's/^/   /'

echo "== systemd in the root, walled off from the host"
# What any Debian 12 machine has; minbase leaves it out.
in_fresh_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends systemd systemd-sysv" \
  >>"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "systemd could not be installed in the root"; }
# Every unit that would act on the host's kernel, clock or devices: udev
# and its device setup, sysctl, binfmt, module loading, the clock, the
# random seed (fed into the host's pool), the file system checks and
# remounts, quota, rfkill, backlight, pstore, kernel file systems (audit
# goes with its capabilities);
# and the gettys and logind, which would take the host's terminals.
masked=(systemd-udevd.service systemd-udevd-control.socket systemd-udevd-kernel.socket systemd-udev-trigger.service
  systemd-udev-settle.service systemd-hwdb-update.service systemd-tmpfiles-setup-dev.service kmod-static-nodes.service
  systemd-sysctl.service systemd-binfmt.service proc-sys-fs-binfmt_misc.automount proc-sys-fs-binfmt_misc.mount
  systemd-modules-load.service systemd-timesyncd.service systemd-time-wait-sync.service systemd-random-seed.service
  systemd-remount-fs.service systemd-fsck-root.service systemd-fsck@.service systemd-quotacheck.service
  quotaon.service systemd-rfkill.service systemd-rfkill.socket systemd-backlight@.service systemd-pstore.service
  systemd-hibernate-resume@.service systemd-boot-update.service systemd-repart.service
  systemd-growfs-root.service systemd-sysext.service sys-kernel-debug.mount sys-kernel-tracing.mount
  sys-kernel-config.mount sys-fs-fuse-connections.mount dev-hugepages.mount
  getty@tty1.service console-getty.service serial-getty@ttyS0.service getty.target systemd-logind.service)
for unit in "${masked[@]}"; do
  ln -sfn /dev/null "$root/etc/systemd/system/$unit"
done
echo dravolk-node >"$root/etc/hostname"
# Its cgroups in a subtree of their own, seen as the whole tree from inside.
for base in /sys/fs/cgroup/unified /sys/fs/cgroup; do
  if [ "$(stat -f -c %T "$base" 2>/dev/null)" = cgroup2fs ]; then
    cgroup=$base/dravolk-node.$$
    mkdir "$cgroup"
    break
  fi
done
[ -n "$cgroup" ] || fail "no cgroup2 hierarchy under /sys/fs/cgroup for the root's systemd"
cat >"$root.boot" <<'BOOT'
# Run by node.sh in new namespaces: the root's mounts, then its systemd.
set -e
root=$1
mount --rbind "$root" "$root"
mount -t proc proc "$root/proc"
for path in sys sysrq-trigger; do
  [ -e "$root/proc/$path" ] || continue
  mount --bind "$root/proc/$path" "$root/proc/$path"
  mount -o remount,bind,ro "$root/proc/$path"
done
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<NODE
$node
NODE
  mknod -m 666 "$root/dev/$name" c "$major" "$minor"
done
# ptys of its own (a new devpts instance) and its own shared memory.
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
exec chroot "$root" /usr/bin/env container=dravolk-node \
  /usr/bin/setpriv --bounding-set -sys_module,-sys_time,-wake_alarm,-sys_rawio,-sys_boot,-audit_write,-audit_control,-audit_read \
  /lib/systemd/systemd --system
BOOT
setsid /bin/sh -c 'echo $$ >"$1/cgroup.procs" && exec unshare --pid --fork --mount --uts --ipc --cgroup \
  --propagation private /bin/sh "$2.boot" "$2"' sh "$cgroup" "$root" </dev/null >"$root.systemd.log" 2>&1 &
launcher_pid=$!
booted=yes
# systemd is the child of unshare, which the launcher became or started.
for _ in $(seq 100); do
  for candidate in $(pgrep -P "$launcher_pid" 2>/dev/null) \
    $(for child in $(pgrep -P "$launcher_pid" 2>/dev/null); do pgrep -P "$child" 2>/dev/null; done); do
    if [ "$(readlink "/proc/$candidate/exe" 2>/dev/null)" = "$root/usr/lib/systemd/systemd" ]; then
      systemd_pid=$candidate
      break 2
    fi
  done
  sleep 0.1
done
[ -n "$systemd_pid" ] || { cat "$root.systemd.log" >&2; fail "systemd did not start in the root"; }
state=
for _ in $(seq 120); do
  state=$(in_node 'systemctl is-system-running' 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.5
done
case $state in
  running | degraded) echo "   systemd is $state" ;;
  *) tail -n 30 "$root.systemd.log" >&2; fail "systemd in the root is '$state'" ;;
esac
in_node 'systemctl --failed --no-legend --plain' | sed 's/^/   failed: /'

echo "== apt-get install ./$deb, alone: no warning"
in_node "apt-get install -qq /root/$deb" >"$root.install" 2>&1 || { cat "$root.install" >&2; fail "the package did not install"; }
no_warning "$root.install" "installing the package"
in_node 'id ftn; stat -c "%n %U:%G %a" /var/spool/ftn /var/spool/ftn/dravolk /var/log/dravolk \
  /var/log/dravolk/cycle.log /var/log/dravolk/crashmail.log; systemctl is-enabled dravolk-cycle.timer dravolk-cycle.path || true' >"$root.installed" 2>&1 ||
  { cat "$root.installed" >&2; fail "the installed node is not as it should be"; }
sed 's/^/   /' "$root.installed"
grep -q '^uid=64000(ftn) gid=64000(ftn)' "$root.installed" || fail "ftn is not 64000:64000, as binkd's package makes it"
for expected in '/var/spool/ftn ftn:ftn 755' '/var/spool/ftn/dravolk ftn:ftn 755' '/var/log/dravolk ftn:adm 750' \
  '/var/log/dravolk/cycle.log ftn:adm 640' '/var/log/dravolk/crashmail.log ftn:adm 640'; do
  grep -qx "$expected" "$root.installed" || fail "not as expected: $expected"
done
[ "$(grep -c '^disabled$' "$root.installed")" = 2 ] || fail "the install enabled the timer or the path unit"

echo "== a netmail to VORN waiting in binkd's inbound"
# binkd as the block finds it on a machine where it is installed, but on
# a port of the test's own; it starts only when the block restarts it.
port_b=$(in_node 'for _ in $(seq 50); do p=$((20000 + RANDOM % 30000)); (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; exit; }; done')
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
in_node 'apt-get install -qq --no-install-recommends binkd crashmail' >>"$log" 2>&1 ||
  { tail -n 20 "$log" >&2; fail "binkd and crashmail did not install"; }
rm -f "$root/usr/sbin/policy-rc.d"
echo "iport $port_b" >>"$root/etc/binkd/binkd.cfg"
# send SUBJECT NAME: node A (2:280/2, in /root/node-a) writes a netmail to
# VORN at 2:280/1 and packs it; the packet goes into B's inbound as NAME.
cat >"$root/root/send" <<'SEND'
set -e
source /root/dravolk/tests/shell/message_file.sh
a=/root/node-a
mkdir -p $a/outbound $a/netmail $a/bad $a/tmp $a/inbound
cat >$a/crashmail.prefs <<PREFS
SYSOP "Sysop A"
LOGFILE "$a/crashmail.log"
DUPEFILE "$a/dupes" 200
INBOUND "$a/inbound"
OUTBOUND "$a/outbound"
TEMPDIR "$a/tmp"
CREATEPKTDIR "$a/tmp"
PACKETDIR "$a/outbound"
STATSFILE "$a/stats"
AKA 2:280/2.0
DOMAIN "FidoNet"
NODE 2:280/1.0 "" ""
ROUTE "*:*/*.*" "2:280/1.0" 2:280/2.0
NETMAIL "NETMAIL" 2:280/2.0 MSG "$a/netmail"
AREA "BAD" 2:280/2.0 MSG "$a/bad"
PREFS
last=$(ls $a/netmail | sed -n 's/^\([0-9]*\)\.msg$/\1/p' | sort -n | tail -n 1)
write_message "$a/netmail/$((${last:-1} + 1)).msg" "Ann Point" "VORN" "$1" $((256 | 1)) 2:280/2 2:280/1 "Vorn?"
crashmail SETTINGS $a/crashmail.prefs SCAN >/dev/null
install -o ftn -g ftn -m 640 $a/outbound/01180001.out /var/spool/ftn/inb/.$2
rm -f $a/outbound/01180001.out
# Renamed into place, as binkd does once a file is complete.
mv /var/spool/ftn/inb/.$2 /var/spool/ftn/inb/$2
SEND
# received SUBJECT: the message of that subject in B's netmail is Received.
cat >"$root/root/received" <<'RECEIVED'
source /root/dravolk/tests/shell/message_file.sh
for message in /var/spool/ftn/msg/netmail/*.msg; do
  [ -f "$message" ] && [ "$(subject "$message")" = "$1" ] || continue
  [ $(($(attribute_word "$message") & 4)) -eq 4 ] && exit 0
done
exit 1
RECEIVED
in_node 'bash /root/send "%NODE BLOCK" 0000f001.pkt' >>"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "node A could not pack a netmail"; }

echo "== the node block of debian/README.Debian, as written"
# node_block FILE: the one fenced sh block between the node-steps markers.
node_block() {
  awk '
    /^<!-- node-steps -->$/ { inside = 1; next }
    /^<!-- \/node-steps -->$/ { inside = 0; next }
    inside && /^```sh$/ { fenced = 1; blocks++; next }
    inside && fenced && /^```$/ { fenced = 0; next }
    inside && fenced && blocks == 1 { print }
  ' "$1"
}
node_commands=$(node_block debian/README.Debian)
[ -n "$node_commands" ] || fail "debian/README.Debian has no sh block between <!-- node-steps --> and <!-- /node-steps -->"
if grep -qx '<!-- node-steps -->' README.md; then
  [ "$(node_block README.md)" = "$node_commands" ] ||
    { diff <(node_block debian/README.Debian) <(node_block README.md) >&2; fail "README.md's node block is not debian/README.Debian's"; }
  echo "   README.md has the same block"
fi
printf '%s\n' "$node_commands" | sed 's/^/   $ /'
in_node "cd /root && set -e
$node_commands" >"$root.block" 2>&1 || { cat "$root.block" >&2; fail "the node block failed"; }
sed 's/^/   | /' "$root.block"
in_node 'systemctl is-active --quiet binkd' || { in_node 'journalctl --no-pager -n 20 -u binkd' >&2; fail "binkd is not active after its restart"; }
in_node 'bash /root/received "%NODE BLOCK"' ||
  { in_node 'tail -n 20 /var/log/dravolk/cycle.log; ls -l /var/spool/ftn/inb /var/spool/ftn/msg/netmail' >&2
    fail "the netmail to VORN did not go from the inbound to Received"; }
echo "   binkd active after its restart; the netmail to VORN went from the inbound to Received"

echo "== a packet copied into the inbound starts a cycle through dravolk-cycle.path"
! grep -q 'dravolk-cycle' "$root/etc/binkd/binkd.cfg" "$root/etc/binkd/dravolk-node.cfg" || fail "binkd has an exec line for the cycle"
runs_before=$(in_node 'journalctl --no-pager -o cat -u dravolk-cycle.service | grep -c "^Finished\|Deactivated successfully" || true')
in_node 'bash /root/send "%PATH UNIT" 0000f002.pkt' >>"$log" 2>&1 || fail "node A could not pack a second netmail"
for _ in $(seq 120); do
  in_node 'bash /root/received "%PATH UNIT"' && break
  sleep 0.5
done
in_node 'bash /root/received "%PATH UNIT"' ||
  { in_node 'systemctl status --no-pager dravolk-cycle.path; tail -n 10 /var/log/dravolk/cycle.log' >&2
    fail "the packet in the inbound started no cycle within 60 s"; }
runs_after=$(in_node 'journalctl --no-pager -o cat -u dravolk-cycle.service | grep -c "^Finished\|Deactivated successfully" || true')
[ "$runs_after" -gt "$runs_before" ] || fail "journalctl -u dravolk-cycle shows no cycle for the packet"
echo "   Received, with no exec line in binkd.cfg; journalctl -u dravolk-cycle shows the run"

echo "== the block again, with binkd's settings broken as a second domain line breaks them"
# The fault that once left binkd crash-looping while every line of the
# node steps returned 0: the block must stop and say why.
cp "$root/etc/binkd/binkd.cfg" "$root/binkd.cfg.good"
echo 'domain fidonet /var/spool/ftn/outb 2' >>"$root/etc/binkd/binkd.cfg"
if in_node "cd /root && set -e
$node_commands" >"$root.block-broken" 2>&1; then
  cat "$root.block-broken" >&2
  fail "the node block ended well with a second domain line in binkd.cfg"
fi
grep -q 'duplicate domain' "$root.block-broken" || { cat "$root.block-broken" >&2; fail "the failed block did not say why"; }
cp "$root/binkd.cfg.good" "$root/etc/binkd/binkd.cfg"
in_node 'systemctl restart binkd && sleep 2 && systemctl is-active --quiet binkd' || fail "binkd did not come back"
echo "   it stopped at binkd -d: $(grep -m 1 'duplicate domain' "$root.block-broken" | sed 's/^[^a-z]*//')"

echo "== the round trip under systemd"
in_node 'cd /root/dravolk && bash debian/tests/round-trip --systemd' 2>&1 | tee -a "$log" | grep -E '^(--|round-trip|FAIL)' ||
  true
grep -q '^round-trip (systemd): .* 0 failures$' "$log" || { tail -n 40 "$log" >&2; fail "the round trip under systemd failed"; }
in_node 'journalctl --no-pager -o short -u dravolk-cycle.service | tail -n 4; tail -n 3 /var/log/dravolk/cycle.log' |
  sed 's/^/   /'

echo "== dpkg -i of the package over itself, the timer running"
in_node 'systemctl is-active dravolk-cycle.timer dravolk-cycle.path' >/dev/null || fail "the timer or the path unit is not running before the reinstall"
in_node "dpkg -i /root/$deb" >"$root.reinstall" 2>&1 || { cat "$root.reinstall" >&2; fail "dpkg -i over itself failed"; }
no_warning "$root.reinstall" "the reinstall"
in_node 'systemctl is-active dravolk-cycle.timer dravolk-cycle.path' >"$root.after-reinstall" 2>&1 ||
  { cat "$root.after-reinstall" >&2; fail "the reinstall left the timer or the path unit stopped"; }
# And a timer that the sysop stopped stays stopped, though enabled.
in_node 'systemctl stop dravolk-cycle.timer' || fail "the timer could not be stopped"
in_node "dpkg -i /root/$deb" >"$root.reinstall" 2>&1 || { cat "$root.reinstall" >&2; fail "the second dpkg -i failed"; }
! in_node 'systemctl is-active --quiet dravolk-cycle.timer' || fail "the reinstall started the timer that the sysop had stopped"
in_node 'systemctl start dravolk-cycle.timer' || fail "the timer could not be started again"
echo "   timer and path unit still active; a stopped timer stays stopped"

echo "== logrotate over /var/log/dravolk"
# logrotate is on every standard Debian machine; minbase leaves it out.
in_node 'apt-get install -qq --no-install-recommends logrotate >/dev/null && logrotate -f /etc/logrotate.d/dravolk &&
  stat -c "%n %U:%G %a" /var/log/dravolk/cycle.log /var/log/dravolk/cycle.log.1' >"$root.rotated" 2>&1 ||
  { cat "$root.rotated" >&2; fail "logrotate could not rotate the cycle's log"; }
sed 's/^/   /' "$root.rotated"
grep -qx '/var/log/dravolk/cycle.log ftn:adm 640' "$root.rotated" || fail "the rotated log's successor is not ftn:adm 640"
# The next cycle writes on into the new file.
in_node 'systemctl start dravolk-cycle.service && [ -s /var/log/dravolk/cycle.log ]' ||
  fail "the cycle after the rotation did not write its log"

echo "== a cycle stopped at the robot, then apt-get purge dravolk"
# A robot that fails leaves the cycle stopped with its record and DV.$$$.
cp examples/sample-netmail/1.msg "$root/var/spool/ftn/msg/netmail/9001.msg"
in_node 'chown ftn:ftn /var/spool/ftn/msg/netmail/9001.msg &&
  sed -i "s|^ROBOT=.*|ROBOT=/bin/false|" /etc/dravolk/cycle.conf && systemctl disable --now dravolk-cycle.timer dravolk-cycle.path' \
  >>"$log" 2>&1 || fail "the failing robot could not be set"
! in_node 'systemctl start dravolk-cycle.service' >>"$log" 2>&1 || fail "the cycle with a failing robot did not fail"
for file in dravolk-cycle.state 'DV.$$$'; do
  [ -f "$root/var/spool/ftn/dravolk/$file" ] || fail "the stopped cycle left no $file"
done
kept=("var/spool/ftn/dravolk/dravolk-cycle.state" 'var/spool/ftn/dravolk/DV.$$$' var/spool/ftn/msg/netmail/9001.msg
  var/spool/ftn/crashmail/crashmail.prefs var/log/dravolk/crashmail.log)
sums_before=$(cd "$root" && md5sum "${kept[@]}")
in_node 'apt-get purge -qq dravolk' >"$root.purge" 2>&1 || { cat "$root.purge" >&2; fail "apt-get purge dravolk failed"; }
sed -n 's/^dravolk: /   purge: /p' "$root.purge"
[ "$(cd "$root" && md5sum "${kept[@]}" 2>&1)" = "$sums_before" ] ||
  fail "the purge changed or removed one of: ${kept[*]}"
grep -q 'left /var/spool/ftn/dravolk/dravolk-cycle.state' "$root.purge" || fail "the purge did not say that it left the cycle's record"
grep -q 'left /var/spool/ftn/dravolk/DV.\$\$\$' "$root.purge" || fail "the purge did not say that it left DV.\$\$\$"
left=()
for path in /usr/bin/dravolk /usr/bin/dravolk-unsent /usr/sbin/dravolk-cycle /etc/dravolk /etc/logrotate.d/dravolk \
  /lib/systemd/system/dravolk-cycle.service /lib/systemd/system/dravolk-cycle.timer /lib/systemd/system/dravolk-cycle.path \
  /usr/share/doc/dravolk /etc/systemd/system/timers.target.wants/dravolk-cycle.timer \
  /etc/systemd/system/paths.target.wants/dravolk-cycle.path /var/lib/dravolk /var/log/dravolk/cycle.log \
  /var/spool/ftn/dravolk/dravolk-cycle.lock; do
  [ -e "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
done
[ "${#left[@]}" -eq 0 ] || fail "left behind after the purge: ${left[*]}"
missing=()
for path in /var/spool/ftn/tmp /var/spool/ftn/msg/bad /var/spool/ftn/crashmail /var/spool/ftn/msg/netmail; do
  [ -d "$root$path" ] || missing+=("$path")
done
[ "${#missing[@]}" -eq 0 ] || fail "the purge removed crashmail's directories: ${missing[*]}"
in_node 'id ftn' >/dev/null || fail "the purge removed the ftn user"
echo "   the package's files gone; the cycle's record, DV.\$\$\$, the sysop's message, crashmail's settings, log and directories and the ftn user kept"

echo "== the host after the root's systemd"
stop_systemd
booted=no
host_unchanged || exit 1
echo "fresh-root node: built, installed without a warning, set up by README.Debian's block, a cycle by the path unit," \
  "round trip under systemd, reinstalled with the timer running, purged keeping the node's place, the host untouched," \
  "in $((SECONDS - started)) s"
