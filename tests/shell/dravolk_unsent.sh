#!/bin/bash
# dravolk-unsent over netmail that Debian's crashmail tossed (crashwrite
# packets imported with crashmail TOSS, which marks every netmail Sent),
# beside what a directory that others write may hold: afterwards Init
# selects the robot's tossed messages for this node, crashmail SCAN exports
# none of them, and no other byte, file or link has changed. Netmail to the
# robot at another node, which crashmail imports with NOROUTE instead of
# routing it, stays exactly as the tosser left it, also where only the
# header tells it (a kludge crashmail found in the middle of a long line, a
# packet from another zone).
set -u
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
dravolk=${DRAVOLK_BINARY:?}
unsent=$build_dir/dravolk-unsent
fixture=$source_dir/tests/support/crashmail_fixture.sh
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_tools crashmail crashwrite
need_programs "$unsent"

checks=0
check() {
  checks=$((checks + 1))
  "$@"
}
same_bytes() {
  cmp -s "$1" "$2" || fail "$3: bytes differ at $(cmp -l "$1" "$2" 2>&1 | head -3 | tr '\n' ' ')"
}

netmail=$scratch/netmail
# crashmail numbers on from 2.msg: 2 "VORN", 3 "Sysop", 4 " vorn ", 5 "VORN BOT", 6 "vorn".
tossed=$(bash "$fixture" "$netmail" "VORN" "Sysop" " vorn " "VORN BOT" "vorn") ||
  { echo "FAIL: crashmail did not toss the netmail" >&2; exit 1; }
[ "$(echo $tossed)" = "2.msg 3.msg 4.msg 5.msg 6.msg" ] || fail "crashmail made '$(echo $tossed)'"
for name in $tossed; do
  [ $(( $(attribute_word "$netmail/$name") & 8 )) -ne 0 ] || fail "crashmail left $name without Sent"
done

# Beside them, what the netmail directory of a real node may hold.
write_message "$netmail/7.msg" "Vorn" "Sysop" "Re: a reply the robot wrote" $((256 | 8)) 2:280/1 2:280/2
write_message "$netmail/8.msg" "Sender" "VORN" "handled in an earlier cycle" $((4 | 8))
write_message "$netmail/9.msg" "Sender" "VORN" "local and sent" $((256 | 8))
write_message "$netmail/20.MSG" "Sender" "Vorn" "upper-case name" $((1 | 8))
write_message "$netmail/.21.msg" "Sender" "VORN" "hidden" 8
write_message "$scratch/full" "Sender" "VORN" "cut short" $((8 | 512))
head -c 187 "$scratch/full" >"$netmail/22.msg"  # the word's low byte only
head -c 100 "$scratch/full" >"$netmail/23.msg"  # no attribute word at all
write_message "$netmail/24.msg" "Sender" "VORNVORNVORNVORNVORNVORNVORNVORNVORN" "no NUL" 8
printf 'VORN' | dd of="$netmail/24.msg" bs=1 seek=68 conv=notrunc status=none
# The kludges are read no further than 64 KiB of text: 25's text ends with
# its NUL on the last byte of that window, 26's goes on past it and might
# hold an INTL further on. 27 is for another node, 28's INTL is malformed.
write_message "$netmail/25.msg" "Sender" "VORN" "a long one" 8 2:280/2 2:280/1 "$(printf '%65512s' '')"
write_message "$netmail/26.msg" "Sender" "VORN" "too long to tell" 8 2:280/2 2:280/1 "$(printf '%65513s' '')"
write_message "$netmail/27.msg" "Sender" "VORN" "transit" 8 2:280/2 2:280/5
write_message "$netmail/28.msg" "Sender" "VORN" "a malformed INTL" 8
printf '\t' | dd of="$netmail/28.msg" bs=1 seek=195 conv=notrunc status=none
write_message "$netmail/notes.txt" "Sender" "VORN" "not a message name" 8
write_message "$scratch/outside.msg" "Sender" "VORN" "behind a link" 8
ln -s "$scratch/outside.msg" "$netmail/30.msg"
mkfifo "$netmail/31.msg"
mkdir "$netmail/32.msg"
write_message "$netmail/"$'33\n.msg' "Sender" "VORN" "a name with a line end" 8
cp -a "$netmail" "$scratch/before"
cp "$scratch/outside.msg" "$scratch/outside.before"

# unsent_copy NAME [DIRECTORY]: the netmail NAME as it was in DIRECTORY
# (default the copy made before the run) with Sent cleared, and nothing else
# changed, into $scratch/expected.
unsent_copy() {
  cp "${2:-$scratch/before}/$1" "$scratch/expected"
  local low
  low=$(od -An -tu1 -j186 -N1 "$scratch/expected" | tr -d ' ')
  printf "\\$(printf '%03o' $((low & ~8 & 255)))" | dd of="$scratch/expected" bs=1 seek=186 conv=notrunc status=none
}

# The fixture's node, and the one its netmail goes to.
node=2:280/1
output=$(timeout 20 "$unsent" --address "$node" "$netmail" 2>"$scratch/stderr")
code=$?
check [ "$code" -eq 1 ] || fail "dravolk-unsent ended with $code, not 1 (stderr: $(cat "$scratch/stderr"))"
expected_output=$'Sent cleared: 2.msg\nSent cleared: 4.msg\nSent cleared: 6.msg\nSent cleared: 20.MSG\nSent cleared: 22.msg\nSent cleared: 25.msg'
left_sent=$'Destination unclear, left Sent: 26.msg\nNot for this node (2:280/5), left Sent: 27.msg\nDestination unclear, left Sent: 28.msg'
expected_output+=$'\n'$left_sent$'\nSent cleared: 33\\012.msg\n7 messages changed'
check [ "$output" = "$expected_output" ] || fail "it printed '$output'"
check [ ! -s "$scratch/stderr" ] || fail "it complained: $(cat "$scratch/stderr")"

for name in 2.msg 4.msg 6.msg 20.MSG 22.msg 25.msg $'33\n.msg'; do
  unsent_copy "$name"
  check same_bytes "$netmail/$name" "$scratch/expected" "$name should have lost its Sent mark only"
done
for name in 3.msg 5.msg 7.msg 8.msg 9.msg .21.msg 23.msg 24.msg 26.msg 27.msg 28.msg notes.txt; do
  check same_bytes "$netmail/$name" "$scratch/before/$name" "$name should be as it was"
done
check [ "$(stat -c %s "$netmail/22.msg")" -eq 187 ] || fail "22.msg grew"
check [ -L "$netmail/30.msg" ] || fail "the link 30.msg is gone"
check same_bytes "$scratch/outside.msg" "$scratch/outside.before" "a message behind a link was changed"
check [ -p "$netmail/31.msg" ] || fail "the FIFO is gone"
check [ -d "$netmail/32.msg" ] || fail "the directory is gone"
listing=$(cd "$netmail" && ls -A | LC_ALL=C sort | tr '\n' ' ')
check [ "$listing" = "$(cd "$scratch/before" && ls -A | LC_ALL=C sort | tr '\n' ' ')" ] ||
  fail "the directory now holds: $listing"

output=$("$unsent" --address="$node" "$netmail" 2>&1)
code=$?
check [ "$code" -eq 0 ] && [ "$output" = "$left_sent"$'\n0 messages changed' ] || fail "a second run ended with $code: '$output'"

# Init now selects the robot's tossed messages; the non-numeric names read
# as message 0 and the cut ones as what they hold. The name with a line end
# breaks Dravolk's name rules, and what is no regular file is left to the
# tests of Dravolk itself (crashmail would stop on it too).
rm -rf "$netmail"/*$'\n'* "$netmail/31.msg" "$netmail/32.msg" "$netmail/30.msg"
(cd "$scratch" && "$dravolk" Init netmail >/dev/null)
code=$?
check [ "$code" -eq 1 ] || fail "Init ended with $code, not 1"
check [ "$(tr -d '\r' <"$scratch/DV.\$\$\$" | tr '\n' ' ')" = 'NETMAIL\25.msg NETMAIL\23.msg NETMAIL\22.msg NETMAIL\20.msg NETMAIL\6.msg NETMAIL\4.msg NETMAIL\2.msg ' ] ||
  fail "Init listed: $(tr -d '\r' <"$scratch/DV.\$\$\$" | tr '\n' ' ')"

# crashmail SCAN exports only Local messages without Sent: none of these.
mkdir "$scratch/outbound" "$scratch/inbound" "$scratch/tmp" "$scratch/bad"
cat >"$scratch/crashmail.prefs" <<PREFS
SYSOP "Node Sysop"
LOGFILE "$scratch/crashmail.log"
LOGLEVEL 3
DUPEFILE "$scratch/dupes" 200
DUPEMODE IGNORE
INBOUND "$scratch/inbound"
OUTBOUND "$scratch/outbound"
TEMPDIR "$scratch/tmp"
CREATEPKTDIR "$scratch/tmp"
PACKETDIR "$scratch/outbound"
STATSFILE "$scratch/stats"
AKA 2:280/1.0
DOMAIN "FidoNet"
NODE 2:280/2.0 "" ""
ROUTE "2:280/2.0" "2:280/2.0" 2:280/1.0
NETMAIL "NETMAIL" 2:280/1.0 MSG "$netmail"
AREA "BAD" 2:280/1.0 MSG "$scratch/bad"
PREFS
cp -a "$netmail" "$scratch/before-scan"
scan_output=$(crashmail SETTINGS "$scratch/crashmail.prefs" SCAN 2>&1)
check [ -z "$(ls -A "$scratch/outbound")" ] || fail "crashmail SCAN exported: $(ls "$scratch/outbound")"
check grep -q '^No messages exported' <<<"$scan_output" || fail "crashmail SCAN said: $scan_output"
for name in 2.msg 4.msg 6.msg 22.msg 20.MSG; do
  check same_bytes "$netmail/$name" "$scratch/before-scan/$name" "crashmail SCAN changed $name"
done
# The same scan does export a reply the robot wrote: Local, not Sent.
write_message "$netmail/40.msg" "Vorn" "Fixture Sender" "Re: Fixture 1" 256 2:280/1 2:280/2
scan_output=$(crashmail SETTINGS "$scratch/crashmail.prefs" SCAN 2>&1)
check grep -q '^1 message exported' <<<"$scan_output" || fail "crashmail SCAN did not export a reply: $scan_output"

# Refusals and troubles, each with its exit status and without a change.
chmod a-w "$scratch/before/3.msg"
mkdir "$scratch/read-only"
bash "$fixture" "$scratch/read-only" "VORN" >/dev/null && chmod a-w "$scratch/read-only/2.msg"
cp "$scratch/read-only/2.msg" "$scratch/read-only.before"
# name | arguments | exit | what it prints (standard error for 2 and 3)
usage_line="usage: dravolk-unsent --address ZONE:NET/NODE[.POINT] [--address ...] [--record FILE] NETMAILDIR"
cases=(
  "no directory|--address $node|2|$usage_line"
  "no address|$netmail|2|$usage_line"
  "an address without its value|$netmail --address|2|$usage_line"
  "an address that is none|--address 2:280 $netmail|2|dravolk-unsent: not an address: '2:280' (ZONE:NET/NODE or ZONE:NET/NODE.POINT)"
  "an empty address|--address= $netmail|2|dravolk-unsent: not an address: '' (ZONE:NET/NODE or ZONE:NET/NODE.POINT)"
  "two directories|--address $node $netmail $netmail|2|$usage_line"
  "an option|--address $node -x $netmail|2|$usage_line"
  "help|--help|0|$usage_line"
  "missing directory|--address $node $scratch/nonexistent|3|dravolk-unsent: $scratch/nonexistent: No such file or directory"
  "a file, not a directory|--address $node $netmail/2.msg|3|dravolk-unsent: $netmail/2.msg: Not a directory"
  "a read-only message to change|--address $node $scratch/read-only|3|dravolk-unsent: 2.msg: Permission denied"
  "a read-only message to leave|--address $node $scratch/before|1|Sent cleared: 2.msg"
  "a read-only message for another node|--address 2:280/5 $scratch/read-only|0|0 messages changed"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name arguments expected_code expected_line <<<"$row"
  read -r -a words <<<"$arguments"
  timeout 20 "$unsent" "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  code=$?
  check [ "$code" -eq "$expected_code" ] || fail "exit $code, not $expected_code"
  check grep -qxF -- "$expected_line" "$scratch/out" "$scratch/err" ||
    fail "no line '$expected_line' in: $(cat "$scratch/out" "$scratch/err")"
done
case_name=
check same_bytes "$scratch/read-only/2.msg" "$scratch/read-only.before" "a read-only message was changed"

# Transit: a node at 2:999/1 whose crashmail imports netmail for other
# nodes (NOROUTE, as in crashmail's example settings) gets the robot's mail
# for 2:999/3 and for its point 2:999/1.5 beside its own.
transit=$scratch/transit
mkdir -p "$transit/inbound" "$transit/outbound" "$transit/tmp" "$transit/bad" "$transit/netmail"
transit_prefs() {
  cat <<PREFS
SYSOP "Transit Sysop"
LOGFILE "$transit/crashmail.log"
LOGLEVEL 3
DUPEFILE "$transit/dupes" 200
DUPEMODE IGNORE
INBOUND "$transit/inbound"
OUTBOUND "$transit/outbound"
TEMPDIR "$transit/tmp"
CREATEPKTDIR "$transit/tmp"
PACKETDIR "$transit/outbound"
STATSFILE "$transit/stats"
AKA 2:999/1.0
DOMAIN "FidoNet"
NODE 2:999/2.0 "" ""
NODE 2:999/3.0 "" ""
ROUTE "2:999/*" "2:999/3.0" 2:999/1.0
$1
NETMAIL "NETMAIL" 2:999/1.0 MSG "$transit/netmail"
AREA "BAD" 2:999/1.0 MSG "$transit/bad"
PREFS
}
transit_prefs NOROUTE >"$transit/noroute.prefs"
transit_prefs "" >"$transit/route.prefs"
printf 'For the robot, please.\n' >"$transit/text.txt"
# 2.msg for this node, 3.msg for 2:999/3, 4.msg for the point 2:999/1.5.
for to_address in 2:999/1 2:999/3 2:999/1.5; do
  crashwrite DIR "$transit/inbound" FROMNAME "Sender" FROMADDR 2:999/2 TONAME VORN TOADDR "$to_address" \
    SUBJECT "To $to_address" TEXT "$transit/text.txt" >/dev/null &&
    crashmail SETTINGS "$transit/noroute.prefs" TOSS NOSECURITY >"$transit/toss.log" 2>&1 ||
    fail "crashmail did not toss the netmail to $to_address: $(cat "$transit/toss.log")"
done
# crashmail reads a text in pieces of 198 bytes and takes a kludge mark at
# the start of a piece for a kludge, though it stands in the middle of a
# line; what it decided it stores in the header (zone at 176, point at
# 180). 5.msg to 2:999/1 with a TOPT 5 there, 6.msg with an INTL for
# 3:280/1 there: crashmail took both as kludges.
piece=$(head -c 198 /dev/zero | tr '\0' x)
toss_text() { # TEXT: one netmail to VORN at 2:999/1 from 2:999/2
  printf '%s' "$1" >"$transit/long.txt"
  crashwrite DIR "$transit/inbound" FROMNAME "Sender" FROMADDR 2:999/2 TONAME VORN TOADDR 2:999/1 \
    SUBJECT "Long line" TEXT "$transit/long.txt" >/dev/null &&
    crashmail SETTINGS "$transit/noroute.prefs" TOSS NOSECURITY >"$transit/toss.log" 2>&1 ||
    fail "crashmail did not toss a long line: $(cat "$transit/toss.log")"
}
toss_text "$piece"$'\001TOPT 5\nFor the robot?\n'
toss_text "$piece"$'\001INTL 3:280/1 2:999/2\nFor the robot?\n'
# 7.msg: a packet from zone 3 with no INTL; crashmail takes the zone of the
# packet. crashwrite always writes an INTL, so it is taken out.
mkdir "$transit/packet"
crashwrite DIR "$transit/packet" FROMNAME "Sender" FROMADDR 3:280/2 TONAME VORN TOADDR 2:999/1 \
  SUBJECT "From zone 3" TEXT "$transit/text.txt" >/dev/null || fail "crashwrite made no packet from zone 3"
perl -0777 -pi -e 's/\x01INTL [^\r]*\r//' "$transit/packet"/*.pkt
check [ -z "$(grep -la INTL "$transit/packet"/*.pkt)" ] || fail "the packet from zone 3 still has its INTL"
mv "$transit/packet"/*.pkt "$transit/inbound/"
crashmail SETTINGS "$transit/noroute.prefs" TOSS NOSECURITY >"$transit/toss.log" 2>&1 ||
  fail "crashmail did not toss the packet from zone 3: $(cat "$transit/toss.log")"
check [ "$(ls "$transit/netmail" | tr '\n' ' ')" = "2.msg 3.msg 4.msg 5.msg 6.msg 7.msg " ] ||
  fail "crashmail imported: $(ls "$transit/netmail" | tr '\n' ' ')"
check grep -q $'^\001INTL 2:999/3 2:999/2\r' < <(tail -c +191 "$transit/netmail/3.msg") ||
  fail "3.msg has no INTL line for 2:999/3"
# stored_destination FILE: ZONE:NET/NODE.POINT as crashmail stored it.
stored_destination() {
  local words
  read -r -a words < <(od -An -tu2 -j166 -N16 "$1")
  echo "${words[5]}:${words[4]}/${words[0]}.${words[7]}"
}
for row in 5.msg=2:999/1.5 6.msg=3:280/1.0 7.msg=3:999/1.0; do
  stored=$(stored_destination "$transit/netmail/${row%%=*}")
  check [ "$stored" = "${row#*=}" ] || fail "crashmail stored ${row%%=*} for $stored, not ${row#*=}"
done
cp -a "$transit/netmail" "$transit/before"
output=$(timeout 20 "$unsent" --address 2:999/1 "$transit/netmail" 2>&1)
code=$?
check [ "$code" -eq 1 ] || fail "transit: dravolk-unsent ended with $code"
expected_output=$'Sent cleared: 2.msg\nNot for this node (2:999/3), left Sent: 3.msg\nNot for this node (2:999/1.5), left Sent: 4.msg'
expected_output+=$'\nNot for this node (2:999/1.5), left Sent: 5.msg\nDestination unclear, left Sent: 6.msg'
expected_output+=$'\nNot for this node (3:999/1), left Sent: 7.msg\n1 message changed'
check [ "$output" = "$expected_output" ] || fail "transit: it printed '$output'"
unsent_copy 2.msg "$transit/before"
check same_bytes "$transit/netmail/2.msg" "$scratch/expected" "transit: 2.msg should have lost its Sent mark only"
for name in 3.msg 4.msg 5.msg 6.msg 7.msg; do
  check same_bytes "$transit/netmail/$name" "$transit/before/$name" "transit: $name should be as the tosser left it"
done
# Init hands the robot only the node's own message.
(cd "$transit" && "$dravolk" Init netmail >/dev/null)
check [ "$(tr -d '\r' <"$transit/DV.\$\$\$" | tr '\n' ' ')" = 'NETMAIL\2.msg ' ] ||
  fail "transit: Init listed: $(tr -d '\r' <"$transit/DV.\$\$\$" | tr '\n' ' ')"
# With the point among the node's addresses, its message is the node's too.
output=$(timeout 20 "$unsent" --address 2:999/1 --address=2:999/1.5 "$transit/netmail" 2>&1)
# 5.msg goes to the point as well: its TOPT and the header agree.
expected_output=$'Not for this node (2:999/3), left Sent: 3.msg\nSent cleared: 4.msg\nSent cleared: 5.msg'
expected_output+=$'\nDestination unclear, left Sent: 6.msg\nNot for this node (3:999/1), left Sent: 7.msg\n2 messages changed'
check [ "$output" = "$expected_output" ] || fail "transit with the point: it printed '$output'"
for name in 4.msg 5.msg; do
  unsent_copy $name "$transit/before"
  check same_bytes "$transit/netmail/$name" "$scratch/expected" "transit: $name should have lost its Sent mark only"
done
# crashmail SCAN leaves the transit message where it is, Sent: with NOROUTE
# crashmail never forwards it, and nothing here made it look sent on.
scan_output=$(crashmail SETTINGS "$transit/noroute.prefs" SCAN 2>&1)
check [ -z "$(ls -A "$transit/outbound")" ] || fail "transit: crashmail SCAN exported: $(ls "$transit/outbound")"
check same_bytes "$transit/netmail/3.msg" "$transit/before/3.msg" "transit: crashmail SCAN changed 3.msg"
# Without NOROUTE crashmail forwards such a message at the toss, and it
# never reaches the netmail directory.
crashwrite DIR "$transit/inbound" FROMNAME "Sender" FROMADDR 2:999/2 TONAME VORN TOADDR 2:999/3 \
  SUBJECT "Routed" TEXT "$transit/text.txt" >/dev/null &&
  crashmail SETTINGS "$transit/route.prefs" TOSS NOSECURITY >"$transit/toss.log" 2>&1 ||
  fail "crashmail did not route: $(cat "$transit/toss.log")"
check grep -q 'Routed netmails: *1' "$transit/toss.log" || fail "crashmail did not route: $(cat "$transit/toss.log")"
check [ "$(ls "$transit/netmail" | tr '\n' ' ')" = "2.msg 3.msg 4.msg 5.msg 6.msg 7.msg " ] ||
  fail "the routed netmail was imported: $(ls "$transit/netmail" | tr '\n' ' ')"
check [ -n "$(ls -A "$transit/outbound")" ] || fail "crashmail routed the netmail nowhere"

# A toss redone: crashmail keeps a packet it did not finish and writes its
# dupe file (which never covers netmail anyway) at the end, so after a power
# cut or a full disk the next toss imports every message of the packet
# again. With --record each netmail reaches the robot once and every second
# copy is left Sent. The node is 2:280/1; every fifth message has no MSGID.
redo=$scratch/redo
mkdir -p "$redo/inbound" "$redo/outbound" "$redo/tmp" "$redo/bad" "$redo/netmail" "$redo/work"
chmod 755 "$redo/work"
sed -e "s|$scratch/|$redo/|g" -e "s|NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"$netmail\"|NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"$redo/netmail\"|" \
  "$scratch/crashmail.prefs" >"$redo/crashmail.prefs"
grep -q "MSG \"$redo/netmail\"" "$redo/crashmail.prefs" || fail "no settings for the redone toss"
printf 'x\n' >"$redo/text.txt"
crashwrite DIR "$redo/tmp" FROMNAME Sender FROMADDR 2:280/2 TONAME VORN TOADDR 2:280/1 SUBJECT header \
  TEXT "$redo/text.txt" >/dev/null || fail "crashwrite made no packet"
packet_header=$(ls "$redo/tmp"/*.pkt)
# make_packet FILE FIRST LAST: one packet of the requests FIRST to LAST.
make_packet() {
  local out=$1 first=$2 last=$3
  perl -e '
    my ($header, $first, $last) = @ARGV;
    open(my $in, "<:raw", $header) or die; read($in, my $bytes, 58) == 58 or die;
    binmode STDOUT; print $bytes;
    for my $n ($first .. $last) {
      my $msgid = $n % 5 ? sprintf("\001MSGID: 2:280/2 %08x\r", $n) : "";
      print pack("v7", 2, 2, 1, 280, 280, 0, 0), "04 Jan 27  08:31:59\0", "VORN\0", "Sender $n\0",
        "Request $n\0", "\001INTL 2:280/1 2:280/2\r$msgid", "Please handle request $n.\r\0";
    }
    print "\0\0";' "$packet_header" "$first" "$last" >"$out.tmp" && mv "$out.tmp" "$out"
}
toss_redo() {
  timeout 60 crashmail SETTINGS "$redo/crashmail.prefs" TOSS NOSECURITY >"$redo/toss.log" 2>&1 ||
    fail "crashmail did not toss: $(tail -5 "$redo/toss.log")"
}
unsent_redo() { # runs dravolk-unsent with the record; its output in $redo/out
  timeout 120 "$unsent" --address "$node" --record "$redo/work/released" "$redo/netmail" >"$redo/out" 2>"$redo/err"
  unsent_code=$?
}
# requests: "SUBJECT CLEARED" for each message, CLEARED 1 where Sent is
# clear; "partial" for one that crashmail was writing when it was killed.
requests() {
  perl -e '
    for my $file (@ARGV) {
      open(my $in, "<:raw", $file) or die "$file"; local $/; my $m = <$in>;
      if (length($m) < 190 || substr($m, -2) ne "\r\0") { print "partial\n"; next; }
      my $subject = (split /\0/, substr($m, 72, 72))[0];
      my $word = unpack("v", substr($m, 186, 2));
      print "$subject ", ($word & 8) ? 0 : 1, "\n";
    }' "$redo/netmail"/*.msg | LC_ALL=C sort
}
# each_released_once FIRST LAST: every request FIRST to LAST has one message
# with its Sent mark cleared, its other copies Sent.
each_released_once() {
  local bad
  bad=$(requests | awk -v first="$1" -v last="$2" '
    $1 == "partial" { next }
    { n = $2 + 0; seen[n]++; cleared[n] += $3 }
    END {
      for (n = first; n <= last; n++) if (cleared[n] != 1) print "request " n ": " cleared[n] + 0 " of " seen[n] + 0 " cleared"
      for (n in seen) if (n + 0 < first || n + 0 > last) print "request " n " is none of the packet"
    }' | head -5)
  [ -z "$bad" ] || fail "$3: $bad"
}

# 1. A power cut halfway: crashmail wrote requests 1 to 20 of the packet,
# dravolk-unsent never ran; the next toss imports all 40 again.
make_packet "$redo/inbound/00000001.pkt" 1 20
toss_redo
make_packet "$redo/inbound/00000001.pkt" 1 40
toss_redo
check [ "$(ls "$redo/netmail" | wc -l)" -eq 60 ] || fail "the redone toss made $(ls "$redo/netmail" | wc -l) messages, not 60"
unsent_redo
check [ "$unsent_code" -eq 1 ] || fail "after a power cut: exit $unsent_code ($(cat "$redo/err"))"
check [ "$(grep -c '^Sent cleared: ' "$redo/out")" -eq 40 ] || fail "after a power cut: $(grep -c '^Sent cleared' "$redo/out") cleared"
check [ "$(grep -c '^Copy of a message released before, left Sent: [0-9]*\.msg$' "$redo/out")" -eq 20 ] ||
  fail "after a power cut, the copies: $(grep -v '^Sent cleared' "$redo/out" | head -3)"
check [ "$(tail -1 "$redo/out")" = "40 messages changed" ] || fail "after a power cut: '$(tail -1 "$redo/out")'"
each_released_once 1 40 "after a power cut"
check [ "$(stat -c '%a %U' "$redo/work/released")" = "600 $(id -un)" ] || fail "the record is $(stat -c '%a %U' "$redo/work/released")"
check [ -z "$(ls "$redo/work" | grep -v '^released$')" ] || fail "the record's directory holds: $(ls "$redo/work")"
# A run again changes nothing and names every copy again.
unsent_redo
check [ "$unsent_code" -eq 0 ] && [ "$(grep -c '^Copy of' "$redo/out")" -eq 20 ] ||
  fail "a second run: exit $unsent_code, $(head -2 "$redo/out")"

# 2. A full disk: the toss failed after requests 1 to 20, the cycle went
# on, the robot handled them and the final pass deleted them; the next toss
# imports the packet again, and crashmail numbers from 2.msg once more, so
# the copies take the very names the first messages had.
rm -f "$redo/netmail"/* "$redo/work/released"
make_packet "$redo/inbound/00000001.pkt" 1 20
toss_redo
unsent_redo
check [ "$unsent_code" -eq 1 ] || fail "before the full disk: exit $unsent_code ($(cat "$redo/err"))"
rm -f "$redo/netmail"/*
make_packet "$redo/inbound/00000001.pkt" 1 40
toss_redo
check [ -e "$redo/netmail/2.msg" ] || fail "crashmail did not number from 2.msg again"
unsent_redo
check [ "$unsent_code" -eq 1 ] || fail "after a full disk: exit $unsent_code ($(cat "$redo/err"))"
check [ "$(grep -c '^Copy of a message released before' "$redo/out")" -eq 20 ] ||
  fail "after a full disk, the copies: $(grep -c '^Copy of' "$redo/out")"
bad=$(requests | awk '$2 + 0 <= 20 && $3 == 1' | head -3)
check [ -z "$bad" ] || fail "after a full disk, handled requests released again: $bad"
bad=$(requests | awk '$2 + 0 > 20 && $3 != 1' | head -3)
check [ -z "$bad" ] || fail "after a full disk, new requests left Sent: $bad"

# 3. crashmail killed while it tosses a packet of 20,000 requests, then
# the toss again. Where crashmail ends before the kill, it has deleted the
# packet: it is put back, which is the state a cut after the last message
# leaves.
rm -f "$redo/netmail"/* "$redo/work/released"
make_packet "$scratch/big.pkt" 1 20000
cp "$scratch/big.pkt" "$redo/inbound/00000001.pkt"
crashmail SETTINGS "$redo/crashmail.prefs" TOSS NOSECURITY >"$redo/toss.log" 2>&1 &
crashmail_pid=$!
for _ in $(seq 1 20000); do
  [ -e "$redo/netmail/500.msg" ] && break
  kill -0 "$crashmail_pid" 2>/dev/null || break
done
kill -KILL "$crashmail_pid" 2>/dev/null
wait "$crashmail_pid" 2>/dev/null
written=$(ls "$redo/netmail" | wc -l)
if [ -e "$redo/inbound/00000001.pkt" ]; then
  echo "crashmail killed after $written of 20000 messages"
else
  echo "crashmail ended before the kill ($written messages): its packet is put back"
  cp "$scratch/big.pkt" "$redo/inbound/00000001.pkt"
fi
check [ "$written" -gt 0 ] || fail "crashmail wrote nothing before the kill"
# Its busy file stays behind and would hold every later toss: the cycle
# removes one left before the last boot.
rm -f "$redo/crashmail.prefs.busy"
toss_redo
check [ "$(ls "$redo/netmail" | wc -l)" -eq $((written + 20000)) ] ||
  fail "the redone toss: $(ls "$redo/netmail" | wc -l) messages, not $((written + 20000))"
unsent_redo
check [ "$unsent_code" -eq 1 ] || fail "after the kill: exit $unsent_code ($(cat "$redo/err"))"
# The message crashmail was writing at the kill is a fragment of its own,
# which no record can take for the whole one (unless its MSGID was written).
partial=$(requests | grep -c '^partial$')
check [ "$partial" -le 1 ] || fail "after the kill: $partial fragments"
copies=$(grep -c '^Copy of a message released before' "$redo/out")
check [ "$copies" -eq "$written" ] || [ "$copies" -eq $((written - partial)) ] ||
  fail "after the kill: $copies copies, not $written"
each_released_once 1 20000 "after the kill"

# The record's refusals: nothing is changed while it cannot be read.
rm -f "$redo/netmail"/*
make_packet "$redo/inbound/00000001.pkt" 1 3
toss_redo
cp -a "$redo/netmail" "$scratch/redo-before"
printf 'not a record' >"$scratch/hostile"
mkdir -m 777 "$scratch/open"
ln -s "$redo/work" "$scratch/linked"
mkdir "$scratch/odd"
cp "$redo/work/released" "$scratch/odd/linked" && ln "$scratch/odd/linked" "$scratch/odd/second"
mkfifo "$scratch/odd/fifo"
ln -s "$redo/work/released" "$scratch/odd/symlink"
# name | the record | exit | the line on standard error
cases=(
  "a record that is no record|$scratch/hostile|3|dravolk-unsent: $scratch/hostile: not a record of released messages; no mark is cleared until it is mended or moved away"
  "a record through a symbolic link|$scratch/linked/released|3|dravolk-unsent: $scratch/linked/released: a symbolic link on the way to it, refused; no mark is cleared until it is mended or moved away"
  "a record in a directory anyone writes|$scratch/open/released|3|dravolk-unsent: $scratch/open/released: a directory on the way can be changed by another user; no mark is cleared until it is mended or moved away"
  "a record with a second name|$scratch/odd/linked|3|dravolk-unsent: $scratch/odd/linked: the file has another name too (a hard link), refused; no mark is cleared until it is mended or moved away"
  "a record that is a FIFO|$scratch/odd/fifo|3|dravolk-unsent: $scratch/odd/fifo: not a regular file, refused; no mark is cleared until it is mended or moved away"
  "a record that is a symbolic link|$scratch/odd/symlink|3|dravolk-unsent: $scratch/odd/symlink: not a regular file, refused; no mark is cleared until it is mended or moved away"
  "a record that is a directory|$redo/work|3|dravolk-unsent: $redo/work: not a regular file, refused; no mark is cleared until it is mended or moved away"
  "a record in a directory that is not there|$scratch/none/released|3|dravolk-unsent: $scratch/none/released: No such file or directory; no mark is cleared until it is mended or moved away"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name record expected_code expected_line <<<"$row"
  timeout 20 "$unsent" --address "$node" --record "$record" "$redo/netmail" >"$scratch/out" 2>"$scratch/err"
  code=$?
  check [ "$code" -eq "$expected_code" ] || fail "exit $code, not $expected_code"
  check [ "$(cat "$scratch/err")" = "$expected_line" ] || fail "it said: $(cat "$scratch/err")"
  check [ ! -s "$scratch/out" ] || fail "it printed: $(cat "$scratch/out")"
  check diff -r "$redo/netmail" "$scratch/redo-before" >/dev/null || fail "a message changed"
done
case_name=
# Given twice, or empty, --record is a usage error.
for arguments in "--record a --record b" "--record=" "--record"; do
  read -r -a words <<<"$arguments"
  "$unsent" --address "$node" "${words[@]}" "$redo/netmail" >/dev/null 2>&1
  code=$?
  check [ "$code" -eq 2 ] || fail "'$arguments' ended with $code, not 2"
done

finish "$checks checks"
