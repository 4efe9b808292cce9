#!/bin/bash
# The guards around the tosser, with Debian's crashmail and the crashmail
# settings of examples/crashmail/ (paths moved into a scratch root): a
# netmail file system with less room than MIN_FREE_KB stops the cycle
# before the toss, the packets still in the inbound; crashmail on a full
# file system leaves empty messages, and the cycle stops before Init,
# naming them; message numbers above NUMBER_WARNING are warned of on every
# cycle, and with RENUMBER=yes crashmaint renumbers the area after the
# final pass; a log on a full file system stops the cycle before the toss;
# crashmail's busy file from before the last boot is removed before the toss.
# The full file system is a small tmpfs mounted here; where
# mount is not permitted those cases are skipped, and say why.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
# shellcheck source=../support/cycle_node_lib.sh
source "$source_dir/tests/support/cycle_node_lib.sh"
need_programs "$build_dir/dravolk-cycle"
need_tools crashmail crashwrite crashmaint
mark_received=$build_dir/tests/mark_received
need_programs "$mark_received"

mounted=
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted"; fi
}

# new_node NAME DIR: a node laid out as the examples have it, under $scratch/DIR.
new_node() {
  case_name=$1
  lay_out_crashmail_node "$2"
  # The robot marks the listed messages Received.
  printf '#!/bin/sh\nexec "%s" >/dev/null\n' "$mark_received" >"$root/robot"
  chmod +x "$root/robot"
  settings=(DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$root/robot" ROBOT_CONFIGS=cf1 FINAL_PASS=R
            DRAVOLK="$binary" NETMAIL_DIR="$netmail" WORK_DIR="$spool/dravolk" LOG_FILE="$log"
            TOSS="crashmail SETTINGS $prefs TOSS" SCAN="crashmail SETTINGS $prefs SCAN")
}
# packet TONAME...: one packet from the uplink in the inbound per name.
packet() {
  local to
  for to in "$@"; do
    printf 'To %s, through the guards.\n' "$to" >"$root/text"
    crashwrite DIR "$spool/inb" FROMNAME "Ann Point" FROMADDR 2:280/2 TONAME "$to" TOADDR 2:280/1 \
      SUBJECT "to $to" TEXT "$root/text" >/dev/null || fail "crashwrite failed"
  done
}
cycle() {
  env "${settings[@]}" "$@" "$cycle_program" >"$root/stdout" 2>"$root/stderr"
  code=$?
}
mount_tmpfs() {
  if ! mount -t tmpfs -o size=256k,mode=0755 dravolk-guards "$1" 2>"$root/mount.err"; then
    echo "cycle_guards: skipped [$case_name]: a tmpfs cannot be mounted here ($(head -n 1 "$root/mount.err"))"
    return 1
  fi
  mounted=$1
}

new_node "less room than MIN_FREE_KB" room
if mount_tmpfs "$netmail"; then
  packet Vorn
  cycle
  [ "$code" -eq 1 ] || fail "ended with $code, not 1: $(cat "$root/stderr")"
  grep -q '^dravolk-cycle: stopped before the toss: the netmail file system has [0-9]* KB free, less than MIN_FREE_KB (4096); nothing was touched$' "$root/stderr" ||
    fail "standard error said: $(cat "$root/stderr")"
  [ "$(ls "$spool/inb" | wc -l)" -eq 1 ] || fail "the packet left the inbound: $(ls "$spool/inb")"
  [ -z "$(ls "$netmail")" ] || fail "the netmail directory holds $(ls "$netmail")"
  [ ! -e "$spool/dravolk/dravolk-cycle.state" ] || fail "a stop before anything ran was recorded"
  umount "$mounted"; mounted=
fi

new_node "crashmail leaves empty messages on a full file system" full
if mount_tmpfs "$netmail"; then
  packet Vorn Vorn
  # What is left of the room is taken, as by another program's files.
  mkdir "$spool/msg/netmail/.filler"
  dd if=/dev/zero of="$netmail/.filler/fill" bs=4k status=none 2>/dev/null
  cycle MIN_FREE_KB=0
  [ "$code" -eq 1 ] || fail "ended with $code, not 1: $(cat "$root/stderr")"
  empty=$(find "$netmail/" -maxdepth 1 -name '*.msg' -size 0 | sort | paste -sd ' ')
  if [ -z "$empty" ]; then
    echo "cycle_guards: note [$case_name]: crashmail left no empty message this time ($(ls "$netmail" | paste -sd ' '))"
  else
    grep -qF "dravolk-cycle: stopped: Init not run: empty message files after the toss: $empty" "$root/stderr" ||
      fail "standard error does not name $empty: $(cat "$root/stderr")"
    [ ! -e "$spool/dravolk/DV.\$\$\$" ] || fail "Init ran"
  fi
  umount "$mounted"; mounted=
fi

new_node "a log that cannot be written" full-log
if mount_tmpfs "$root/var/log/dravolk"; then
  packet Vorn
  dd if=/dev/zero of="$root/var/log/dravolk/filler" bs=4k status=none 2>/dev/null
  cycle
  [ "$code" -eq 2 ] || fail "ended with $code, not 2: $(cat "$root/stderr")"
  [ "$(cat "$root/stderr")" = "dravolk-cycle: LOG_FILE $log cannot be written; the cycle stops before the toss" ] ||
    fail "standard error said: $(cat "$root/stderr")"
  [ "$(ls "$spool/inb" | wc -l)" -eq 1 ] && [ -z "$(ls "$netmail")" ] || fail "the toss ran"
  umount "$mounted"; mounted=
fi

new_node "a disk that the toss fills" full-work
if mount_tmpfs "$spool/dravolk"; then
  # The toss takes the last of the room of WORK_DIR, where the cycle records its step.
  printf '#!/bin/sh\ndd if=/dev/zero of="%s/filler" bs=4k status=none 2>/dev/null\nexit 0\n' "$spool/dravolk" >"$root/toss"
  chmod +x "$root/toss"
  cycle TOSS="$root/toss"
  [ "$code" -eq 1 ] || fail "ended with $code, not 1: $(cat "$root/stderr")"
  grep -qx "dravolk-cycle: cannot record the step in $spool/dravolk/dravolk-cycle.state (No space left on device)" "$root/stderr" ||
    fail "standard error does not tell of the full disk: $(cat "$root/stderr")"
  rm "$spool/dravolk/filler"
  umount "$mounted"; mounted=
fi

new_node "an empty message after the toss" empty
packet Vorn
# A toss that leaves, once, what crashmail leaves on a full disk.
cat >"$root/toss" <<TOSS
#!/bin/sh
crashmail SETTINGS "$prefs" TOSS || exit
[ -e "$root/tossed" ] || { : >"$netmail/9.msg"; : >"$root/tossed"; }
TOSS
chmod +x "$root/toss"
cycle TOSS="$root/toss"
[ "$code" -eq 1 ] || fail "ended with $code, not 1: $(cat "$root/stderr")"
[ "$(cat "$root/stderr")" = "dravolk-cycle: stopped: Init not run: empty message files after the toss: $netmail/9.msg (the tosser may have lost mail: a full disk?); remove or mend them; the final pass did not run; the next start resumes at this step" ] ||
  fail "standard error said: $(cat "$root/stderr")"
[ ! -e "$spool/dravolk/DV.\$\$\$" ] || fail "Init ran"
# Once the sysop has dealt with it, the next start resumes at Init.
rm "$netmail/9.msg"
cycle TOSS="$root/toss"
[ "$code" -eq 0 ] || fail "the start after the mend ended with $code: $(cat "$root/stderr")"
grep -q 'resuming the stopped cycle at Init' "$log" || fail "the next start did not resume at Init"

new_node "an empty message left by a toss that was cut off" cut-toss
packet Vorn
# The first toss makes a message file and is cut off before it writes it
# (here by STEP_TIMEOUT; a power cut or a kill leaves the same): crashmail
# keeps the packet, so the file holds no mail and the next start sets it
# aside and goes on; the packet's mail is tossed again whole.
cat >"$root/toss" <<TOSS
#!/bin/sh
if [ ! -e "$root/tossed" ]; then : >"$root/tossed"; : >"$netmail/9.msg"; exec sleep 30; fi
exec crashmail SETTINGS "$prefs" TOSS
TOSS
chmod +x "$root/toss"
# crashmail marks what it tosses Sent: dravolk-unsent clears it for the robot.
settings+=(CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 DRAVOLK_UNSENT="$build_dir/dravolk-unsent")
cycle TOSS="$root/toss" STEP_TIMEOUT=1
[ "$code" -eq 1 ] || fail "the cut-off toss ended with $code, not 1: $(cat "$root/stderr")"
cycle TOSS="$root/toss"
[ "$code" -eq 0 ] || fail "the start after the cut ended with $code: $(cat "$root/stderr")"
[ -f "$netmail/9.msg.empty" ] && [ ! -s "$netmail/9.msg.empty" ] || fail "9.msg was not set aside: $(ls "$netmail")"
grep -qF "set aside $netmail/9.msg as 9.msg.empty: an empty message left by a toss that was cut off; its packet is tossed again" "$log" ||
  fail "the log does not say so: $(cat "$log")"
grep -q 'cycle done: toss 0, unsent 1, Init 1, robot 1 0, R 1, scan 0$' "$log" || fail "the cycle did not run through: $(cat "$log")"

new_node "an empty message from before the toss" before-toss
packet Vorn
# What a robot leaves when it cannot write its reply: not the tosser's.
: >"$netmail/12.msg"
cycle
[ "$code" -eq 1 ] || fail "ended with $code, not 1: $(cat "$root/stderr")"
[ "$(cat "$root/stderr")" = "dravolk-cycle: stopped: Init not run: empty message files from before the toss: $netmail/12.msg (whatever wrote them could not: a full disk?); remove or mend them; the final pass did not run; the next start resumes at this step" ] ||
  fail "standard error said: $(cat "$root/stderr")"
[ -e "$netmail/12.msg" ] || fail "the empty message was moved"

new_node "crashmail's busy file left by a power cut" busy
packet Vorn
# crashmail makes it beside its settings and waits for it for ever while it
# is there; one from before the last boot is no tosser's of this boot.
: >"$prefs.busy"
touch -d @1000000 "$prefs.busy"
cycle TOSS_BUSY_FILE="$prefs.busy" STEP_TIMEOUT=30
[ "$code" -eq 0 ] || fail "ended with $code, not 0: $(cat "$root/stderr")"
[ -z "$(ls "$spool/inb")" ] || fail "the packet is still in the inbound: $(ls "$spool/inb")"
[ ! -e "$prefs.busy" ] || fail "the stale busy file is still there"
grep -q "removed the tosser's busy file $prefs.busy (from .*, before the last boot)" "$log" ||
  fail "the removal was not logged: $(cat "$log")"
# One of this boot is a tosser's that runs: left alone, and the toss waits for it.
packet Vorn
: >"$prefs.busy"
cycle TOSS_BUSY_FILE="$prefs.busy" STEP_TIMEOUT=1
[ "$code" -eq 1 ] && [ -e "$prefs.busy" ] || fail "a busy file of this boot was taken away (status $code)"
grep -q 'toss ended with status 124 (it ran longer than STEP_TIMEOUT (1 seconds) and was ended)' "$root/stderr" ||
  fail "the waiting toss was not ended at its limit: $(cat "$root/stderr")"
rm "$prefs.busy"

new_node "a message number above NUMBER_WARNING" numbers
for number in 30001 30002; do write_message "$netmail/$number.msg" "Ann Point" Sysop "kept $number" 0; done
for run in 1 2; do
  cycle NUMBER_WARNING=30001
  [ "$code" -eq 0 ] || fail "cycle $run ended with $code: $(cat "$root/stderr")"
done
[ "$(grep -c 'warning: the highest message number is 30002, above NUMBER_WARNING (30001)' "$log")" -eq 2 ] ||
  fail "not one warning per cycle: $(cat "$log")"
[ "$(cd "$netmail" && ls | sort -n | paste -sd ' ')" = "30001.msg 30002.msg" ] || fail "the messages were renumbered without RENUMBER"

new_node "renumbering with crashmaint after the final pass" renumber
write_message "$netmail/30001.msg" "Ann Point" Sysop "first" 0
write_message "$netmail/30002.msg" "Ann Point" Vorn "second" 0
write_message "$netmail/30005.msg" "Ann Point" Sysop "third" 0
cycle NUMBER_WARNING=30001 RENUMBER=yes RENUMBER_COMMAND="crashmaint SETTINGS $prefs PACK PATTERN NETMAIL"
[ "$code" -eq 0 ] || fail "ended with $code: $(cat "$root/stderr")"
order=$(for file in $(cd "$netmail" && ls | sort -n); do echo "${file%.msg}:$(subject "$netmail/$file")"; done | paste -sd ' ')
[ "$order" = "2:first 3:second 4:third" ] || fail "after the renumbering the area holds: $order"
[ $(( $(attribute_word "$netmail/3.msg") & 4 )) -eq 4 ] || fail "the robot's message lost its Received mark"
grep -q 'cycle done: .*, R 1, scan 0, renumbered (30005 was the highest message number)$' "$log" ||
  fail "the log does not tell of the renumbering: $(cat "$log")"
! grep -q 'warning: the highest' "$log" || fail "a warning after the renumbering"

finish "8 cases"
