#!/bin/bash
# Two FidoNet nodes on 127.0.0.1 with Debian's binkd and crashmail. Node B
# (2:280/1) is a Dravolk node set up from the examples as they are shipped,
# their paths moved into a scratch root: crashmail's settings from
# examples/crashmail/, binkd's lines from examples/binkd/, and the cycle's
# settings in a file named by DRAVOLK_CYCLE_CONF, the only thing in binkd's
# environment. Node A (2:280/2, B's uplink) writes a netmail to VORN at B
# and one to VORN at 2:999/3, which B must route on, and sends both with
# binkd; B's binkd starts the cycle after the session (--detach): crashmail
# TOSS, dravolk-unsent, Init, a stand-in robot that writes a reply, K,
# crashmail SCAN. A polls B again and gets the reply and the transit mail.
# Every wait is bounded; every process started here is stopped by its pid.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_tools binkd crashmail flock setsid timeout
need_programs "$build_dir/dravolk-unsent" "$build_dir/tests/mark_received" "$build_dir/dravolk-cycle"

binkd_pid=
cleanup() {
  if [ -n "$binkd_pid" ]; then kill "$binkd_pid" 2>/dev/null; wait "$binkd_pid" 2>/dev/null; fi
  # The cycle the hook started, if it still runs: its pid is in its lock file.
  local pid
  pid=$(cat "$scratch/B/var/spool/ftn/dravolk/dravolk-cycle.lock" 2>/dev/null)
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$build_dir/dravolk-cycle"; then
    kill "$pid"
  fi
}
give_up() {
  fail "$*"
  for log in "$scratch"/*/binkd.log "$scratch"/A/crashmail.log "$scratch"/B/var/log/dravolk/*.log; do
    [ -e "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
  done
  exit 1
}
# wait_for SECONDS COMMAND...: true as soon as the command is, false after the time.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
port_is_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if port_is_free "$port"; then echo "$port"; return; fi
  done
  return 1
}
port_a=$(free_port) && port_b=$(free_port) && [ "$port_a" != "$port_b" ] || give_up "no free port on 127.0.0.1"

# node NAME ADDRESS PEER PEER_PORT OWN_PORT: the directories and the
# configurations of crashmail and binkd for node A.
node() {
  local name=$1 address=$2 peer=$3 peer_port=$4 own_port=$5 dir=$scratch/$1
  mkdir -p "$dir"/{inbound,outbound,netmail,bad,tmp,work}
  cat >"$dir/crashmail.prefs" <<PREFS
SYSOP "Sysop $name"
LOGFILE "$dir/crashmail.log"
LOGLEVEL 3
DUPEFILE "$dir/dupes" 200
DUPEMODE IGNORE
INBOUND "$dir/inbound"
OUTBOUND "$dir/outbound"
TEMPDIR "$dir/tmp"
CREATEPKTDIR "$dir/tmp"
PACKETDIR "$dir/outbound"
STATSFILE "$dir/stats"
AKA $address.0
DOMAIN "FidoNet"
NODE $peer.0 "" ""
ROUTE "$peer.0" "$peer.0" $address.0
ROUTE "2:999/*.*" "$peer.0" $address.0
NETMAIL "NETMAIL" $address.0 MSG "$dir/netmail"
AREA "BAD" $address.0 MSG "$dir/bad"
PREFS
  cat >"$dir/binkd.cfg" <<CFG
log $dir/binkd.log
loglevel 5
domain fidonet $dir/outbound 2
address $address@fidonet
sysname "Node $name"
location "127.0.0.1"
sysop "Sysop $name"
nodeinfo 115200,TCP,BINKP
iport $own_port
inbound $dir/inbound
inbound-nonsecure $dir/inbound
temp-inbound $dir/tmp
pid-file $dir/binkd.pid
node $peer@fidonet 127.0.0.1:$peer_port round-trip
CFG
}
node A 2:280/2 2:280/1 "$port_b" "$port_a"

# B as the examples have it, under $root.
root=$scratch/B
spool=$root/var/spool/ftn
mkdir -p "$spool"/{inb,outb,tmp,crashmail,msg/netmail,msg/bad,dravolk} "$root/var/log/dravolk"
moved() { sed -e "s|/var/spool/ftn|$spool|g" -e "s|/var/log/dravolk|$root/var/log/dravolk|g" "$@"; }
moved "$source_dir/examples/crashmail/crashmail.prefs" >"$spool/crashmail/crashmail.prefs"
# binkd's own lines for this test and the domain and inbound of Debian's
# binkd.cfg, then the example's include file and the exec line of
# binkd-exec.cfg, starting the cycle from the build tree.
cat >"$root/binkd.cfg" <<CFG
log $root/binkd.log
loglevel 5
sysname "Node B"
location "127.0.0.1"
sysop "Sysop B"
nodeinfo 115200,TCP,BINKP
iport $port_b
pid-file $root/binkd.pid
domain fidonet $spool/outb 2
inbound $spool/inb
inbound-nonsecure $spool/inb
CFG
moved "$source_dir/examples/binkd/binkd-node.cfg" "$source_dir/examples/binkd/binkd-exec.cfg" |
  sed -e "s|^node 2:280/2@fidonet uplink.example.net -|node 2:280/2@fidonet 127.0.0.1:$port_a round-trip|" \
      -e "s|\"/usr/sbin/dravolk-cycle --detach\"|\"$build_dir/dravolk-cycle --detach\"|" >>"$root/binkd.cfg"
grep -q "^node 2:280/2@fidonet 127.0.0.1:$port_a round-trip$" "$root/binkd.cfg" &&
  grep -q "^exec \"$build_dir/dravolk-cycle --detach\" \*$" "$root/binkd.cfg" ||
  give_up "the node line of examples/binkd/binkd-node.cfg or the exec line of binkd-exec.cfg was not found"
# The include file must not repeat what Debian's binkd.cfg has: binkd
# stops at a second domain line.
! grep -q '^domain' "$source_dir/examples/binkd/binkd-node.cfg" || give_up "examples/binkd/binkd-node.cfg has a domain line"
netmail_b=$spool/msg/netmail

# B's robot: answers every listed message with a Local netmail back to its
# sender, then marks the listed messages Received.
cat >"$scratch/robot" <<'ROBOT'
#!/bin/bash
source "$SOURCE_DIR/tests/shell/message_file.sh"
while IFS= read -r entry; do
  entry=${entry%$'\r'}
  [ "$entry" = NONE ] && continue
  message=$NETMAIL/${entry##*\\}
  from=$(dd if="$message" bs=1 count=36 status=none | tr '\0' '\n' | head -n 1)
  topic=$(subject "$message")
  last=$(ls "$NETMAIL" | sed -n 's/^\([0-9]*\)\.msg$/\1/p' | sort -n | tail -n 1)
  write_message "$NETMAIL/$((last + 1)).msg" "Vorn" "$from" "Re: $topic" $((256 | 1)) 2:280/1 2:280/2 \
    "Vorn has handled your request: $topic"
  echo "$topic" >>"$ROBOT_LOG"
done <DV.\$\$\$
exec "$MARK_RECEIVED" >/dev/null
ROBOT
chmod +x "$scratch/robot"
: >"$scratch/robot.log"
prefs=$spool/crashmail/crashmail.prefs
# dravolk-unsent learns --address on its own branch; until then the toss
# clears the Sent mark with the dravolk-unsent of today.
if "$build_dir/dravolk-unsent" --help 2>&1 | grep -q -e --address; then
  clear_sent="CLEAR_SENT_AFTER_TOSS=yes
NODE_ADDRESSES=2:280/1
TOSS=\"crashmail SETTINGS $prefs TOSS\""
else
  echo "binkd_round_trip: note: $build_dir/dravolk-unsent does not take --address yet; the toss runs it"
  cat >"$scratch/toss" <<TOSS
#!/bin/sh
crashmail SETTINGS "$prefs" TOSS || exit
"$build_dir/dravolk-unsent" "$netmail_b"
[ \$? -le 1 ]
TOSS
  chmod +x "$scratch/toss"
  clear_sent="CLEAR_SENT_AFTER_TOSS=no
TOSS=$scratch/toss"
fi
cat >"$root/cycle.conf" <<CONF
ROBOT=$scratch/robot
ROBOT_CONFIGS=cf1
FINAL_PASS=K
DRAVOLK=$binary
DRAVOLK_UNSENT=$build_dir/dravolk-unsent
NETMAIL_DIR=$netmail_b
WORK_DIR=$spool/dravolk
LOG_FILE=$root/var/log/dravolk/cycle.log
LOG_LEVEL=verbose
SCAN="crashmail SETTINGS $prefs SCAN"
$clear_sent
CONF

# A's sysop writes the netmail, and A's crashmail scans it out.
# 1.msg is the high-water mark of a *.MSG area, which crashmail does not scan.
write_message "$scratch/A/netmail/2.msg" "Ann Point" "VORN" "%PING from A" $((256 | 1)) 2:280/2 2:280/1 \
  "Are you there, Vorn?"
write_message "$scratch/A/netmail/3.msg" "Ann Point" "VORN" "%TRANSIT via B" $((256 | 1)) 2:280/2 2:999/3 \
  "For the Vorn of another node."
crashmail SETTINGS "$scratch/A/crashmail.prefs" SCAN >/dev/null 2>&1 || give_up "A's crashmail SCAN failed"
[ -e "$scratch/A/outbound/01180001.out" ] || give_up "A's crashmail SCAN left no packet for 2:280/1"
# Once B has routed the transit mail back up to A, A sends it on to its
# destination (and not to B again).
sed -i 's|^ROUTE "2:999/\*\.\*" .*|ROUTE "2:999/*.*" "2:999/3.0" 2:280/2.0|' "$scratch/A/crashmail.prefs"

# B's binkd: the cycle's settings file is all that its environment names
# (the robot's own variables aside).
(
  cd "$root" || exit 1
  export DRAVOLK_CYCLE_CONF=$root/cycle.conf SOURCE_DIR=$source_dir NETMAIL=$netmail_b ROBOT_LOG=$scratch/robot.log \
    MARK_RECEIVED=$build_dir/tests/mark_received
  exec binkd -s "$root/binkd.cfg" >"$root/binkd.out" 2>&1
) &
binkd_pid=$!
wait_for 10 eval '! port_is_free "$port_b"' ||
  give_up "B's binkd does not listen on 127.0.0.1:$port_b"

poll_b() {
  (cd "$scratch/A" && timeout 30 binkd -p -P 2:280/1 "$scratch/A/binkd.cfg" >>"$scratch/A/binkd.out" 2>&1)
}
poll_b || give_up "A's poll of B failed"
[ ! -e "$scratch/A/outbound/01180001.out" ] || give_up "A's packet for B was not sent"

# The hook's cycle: done once the reply waits in B's outbound for A and the
# cycle has let go of its lock.
cycle_done() {
  [ -e "$spool/outb/01180002.out" ] && grep -q 'cycle done' "$root/var/log/dravolk/cycle.log" 2>/dev/null
}
# Under a launcher beside the other tests a pass can take seconds.
wait_for 120 cycle_done || give_up "B's cycle did not end with a reply in its outbound"

poll_b || give_up "A's second poll of B failed"
wait_for 10 bash -c "ls '$scratch/A/inbound' | grep -qi '\.pkt$'" || give_up "no packet from B reached A"
# B routed the transit mail on to its uplink, untouched by the robot.
grep -qa 'For the Vorn of another node' "$scratch/A/inbound"/*.[pP][kK][tT] ||
  fail "the netmail for 2:999/3 did not come back out of B: $(grep -i 'rout\|transit' "$spool"/../../log/dravolk/crashmail.log 2>/dev/null | tail -3)"
crashmail SETTINGS "$scratch/A/crashmail.prefs" TOSS >/dev/null 2>&1 || give_up "A's crashmail TOSS failed"

# What each side holds now.
cycle_log=$root/var/log/dravolk/cycle.log
[ "$(cat "$scratch/robot.log")" = "%PING from A" ] || fail "B's robot saw: '$(cat "$scratch/robot.log")'"
grep -q 'Sent cleared: ' "$cycle_log" || fail "dravolk-unsent cleared nothing on B"
grep -q 'Init: status 1$' "$cycle_log" || fail "Init on B selected nothing"
grep -q 'K: status 1$' "$cycle_log" || fail "K on B did not run"
[ -e "$spool/crashmail/crashmail.prefs" ] && [ ! -e "$spool/crashmail/crashmail.prefs.busy" ] ||
  fail "crashmail's busy file was left beside its settings"
b_messages=$(cd "$netmail_b" && ls)
b_reply=$netmail_b/$b_messages
if [ "$(wc -w <<<"$b_messages")" -ne 1 ]; then
  fail "B's netmail holds '$(echo $b_messages)', not only the reply"
else
  [ "$(to_name "$b_reply")" = "Ann Point" ] || fail "B's reply is to '$(to_name "$b_reply")'"
  [ $(( $(attribute_word "$b_reply") & 264 )) -eq 264 ] || fail "B's reply is not Local and Sent"
fi
reply=
for message in "$scratch/A/netmail"/*.msg; do
  [ "$(subject "$message")" = "Re: %PING from A" ] && reply=$message
done
if [ -z "$reply" ]; then
  fail "no reply in A's netmail: $(ls "$scratch/A/netmail")"
else
  [ "$(to_name "$reply")" = "Ann Point" ] || fail "the reply on A is to '$(to_name "$reply")'"
  grep -qa 'Vorn has handled your request: %PING from A' "$reply" || fail "the reply on A lost its text"
fi
# 2:999/3 is net 999 (3e7 in hex), node 3.
[ -e "$scratch/A/outbound/03e70003.out" ] || fail "A did not route the transit mail on to 2:999/3"
rm -f "$scratch/A/outbound/03e70003.out"
[ -z "$(ls -A "$scratch/A/outbound" "$spool/outb" | grep -v ':$' | grep -v '^$')" ] ||
  fail "mail is still waiting: $(ls -A "$scratch/A/outbound" "$spool/outb")"

kill "$binkd_pid" 2>/dev/null
wait "$binkd_pid" 2>/dev/null
binkd_pid=
finish "netmail A -> B, B's cycle, reply and transit mail B -> A over 127.0.0.1:$port_b"
