#!/bin/bash
# Two FidoNet nodes on 127.0.0.1 with Debian's binkd and crashmail: node A
# (2:280/2) writes a netmail to VORN at node B (2:280/1) and sends it with
# binkd; B's binkd runs the exec hook of examples/binkd/ after the session,
# which runs src/cycle/dravolk-cycle.sh: crashmail TOSS, dravolk-unsent, Init, a
# stand-in robot that writes a reply, K, crashmail SCAN. A polls B again and
# tosses the reply. Every wait is bounded; every process started here is
# stopped by its pid.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
# shellcheck source=message_file.sh
source "$source_dir/tests/shell/message_file.sh"
for tool in binkd crashmail flock setsid timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (the CI installs binkd and crashmail)" >&2; exit 1; }
done
for program in "$build_dir/dravolk-unsent" "$build_dir/tests/mark_received"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
done

scratch=$(mktemp -d)
binkd_pid=
cleanup() {
  if [ -n "$binkd_pid" ]; then kill "$binkd_pid" 2>/dev/null; wait "$binkd_pid" 2>/dev/null; fi
  # The cycles the hook started, if one is still running.
  if [ -e "$scratch/cycle-pids" ]; then
    while read -r pid; do
      # Only while that pid is still one of these cycles.
      if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "src/cycle/dravolk-cycle.sh"; then kill "$pid"; fi
    done <"$scratch/cycle-pids"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
give_up() {
  fail "$*"
  for log in "$scratch"/*/binkd.log "$scratch"/*/crashmail.log "$scratch/B/cycle.log"; do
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
# configurations of crashmail and binkd for one node.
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
node B 2:280/1 2:280/2 "$port_a" "$port_b"
cat "$source_dir/examples/binkd/binkd-exec.cfg" |
  sed "s|/usr/local/bin/dravolk-binkd-hook|$source_dir/examples/binkd/dravolk-binkd-hook.sh|" >>"$scratch/B/binkd.cfg"
grep -q "^exec \"/bin/sh $source_dir/examples/binkd/dravolk-binkd-hook.sh\" " "$scratch/B/binkd.cfg" ||
  give_up "the hook line of examples/binkd/binkd-exec.cfg was not found"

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
# The cycle the hook starts, noting its pid for the cleanup.
cat >"$scratch/cycle" <<'CYCLE'
#!/bin/sh
echo $$ >>"$SCRATCH/cycle-pids"
exec sh "$SOURCE_DIR/src/cycle/dravolk-cycle.sh"
CYCLE
chmod +x "$scratch/robot" "$scratch/cycle"
: >"$scratch/robot.log"

# A's sysop writes the netmail, and A's crashmail scans it out.
# 1.msg is the high-water mark of a *.MSG area, which crashmail does not scan.
write_message "$scratch/A/netmail/2.msg" "Ann Point" "VORN" "%PING from A" $((256 | 1)) 2:280/2 2:280/1 \
  "Are you there, Vorn?"
crashmail SETTINGS "$scratch/A/crashmail.prefs" SCAN >/dev/null 2>&1 || give_up "A's crashmail SCAN failed"
[ -e "$scratch/A/outbound/01180001.out" ] || give_up "A's crashmail SCAN left no packet for 2:280/1"

# B's binkd, with the cycle's settings in its environment for the hook.
(
  cd "$scratch/B" || exit 1
  export SCRATCH=$scratch SOURCE_DIR=$source_dir NETMAIL=$scratch/B/netmail ROBOT_LOG=$scratch/robot.log \
    MARK_RECEIVED=$build_dir/tests/mark_received CYCLE=$scratch/cycle \
    ROBOT=$scratch/robot ROBOT_CONFIGS=cf1 FINAL_PASS=K DRAVOLK=$binary \
    DRAVOLK_UNSENT=$build_dir/dravolk-unsent CLEAR_SENT_AFTER_TOSS=yes \
    NETMAIL_DIR=$scratch/B/netmail WORK_DIR=$scratch/B/work LOG_FILE=$scratch/B/cycle.log \
    TOSS="crashmail SETTINGS $scratch/B/crashmail.prefs TOSS" SCAN="crashmail SETTINGS $scratch/B/crashmail.prefs SCAN"
  exec binkd -s "$scratch/B/binkd.cfg" >"$scratch/B/binkd.out" 2>&1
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
  [ -e "$scratch/B/outbound/01180002.out" ] && grep -q 'cycle done' "$scratch/B/cycle.log" 2>/dev/null
}
wait_for 30 cycle_done || give_up "B's cycle did not end with a reply in its outbound"

poll_b || give_up "A's second poll of B failed"
wait_for 10 bash -c "ls '$scratch/A/inbound' | grep -qi '\.pkt$'" || give_up "no packet from B reached A"
crashmail SETTINGS "$scratch/A/crashmail.prefs" TOSS >/dev/null 2>&1 || give_up "A's crashmail TOSS failed"

# What each side holds now.
[ "$(cat "$scratch/robot.log")" = "%PING from A" ] || fail "B's robot saw: '$(cat "$scratch/robot.log")'"
grep -q 'dravolk-unsent| Sent cleared: ' "$scratch/B/cycle.log" || fail "dravolk-unsent cleared nothing on B"
grep -q 'Init: status 1$' "$scratch/B/cycle.log" || fail "Init on B selected nothing"
grep -q 'K: status 1$' "$scratch/B/cycle.log" || fail "K on B did not run"
b_messages=$(cd "$scratch/B/netmail" && ls)
b_reply=$scratch/B/netmail/$b_messages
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
[ -z "$(ls -A "$scratch/A/outbound" "$scratch/B/outbound" | grep -v ':$' | grep -v '^$')" ] ||
  fail "mail is still waiting: $(ls -A "$scratch/A/outbound" "$scratch/B/outbound")"

kill "$binkd_pid" 2>/dev/null
wait "$binkd_pid" 2>/dev/null
binkd_pid=
echo "binkd_round_trip: netmail A -> B, B's cycle, reply B -> A over 127.0.0.1:$port_b; $failures failures"
[ "$failures" -eq 0 ]
