#!/bin/bash
# Builds a *.MSG netmail directory the way a FidoNet system gets one: each
# netmail is made into a packet with Debian's crashwrite and imported with
# `crashmail TOSS`, so the headers carry whatever that tosser leaves in them
# (stray bytes after the NUL of each name field among them).
#
# usage: crashmail_fixture.sh [--unsent] NETMAIL_DIR TONAME...
#   One netmail per TONAME, imported in the order given, into NETMAIL_DIR
#   (created when missing). crashmail names the files in lower case and
#   numbers them on from the highest message there (2.msg in a new
#   directory), and marks every message it imports Sent; --unsent clears
#   that bit afterwards, as a tosser that leaves it would.
#   Prints the name of each new message file, one a line, in TONAME order.
#   Needs crashmail and crashwrite (Debian package crashmail).
set -euo pipefail

unsent=false
if [[ "${1:-}" == "--unsent" ]]; then
  unsent=true
  shift
fi
if [[ $# -lt 2 ]]; then
  sed -n '/^# usage:/,/^# *Needs/s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
for tool in crashmail crashwrite; do
  if ! command -v "$tool" >/dev/null; then
    echo "crashmail_fixture.sh: $tool not found (apt-get install crashmail)" >&2
    exit 3
  fi
done

netmail_dir=$1
shift
mkdir -p "$netmail_dir"
netmail_dir=$(cd "$netmail_dir" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/inbound" "$work/outbound" "$work/tmp" "$work/bad"
cat >"$work/crashmail.prefs" <<PREFS
SYSOP "Fixture Sysop"
LOGFILE "$work/crashmail.log"
LOGLEVEL 1
DUPEFILE "$work/dupes" 200
DUPEMODE IGNORE
INBOUND "$work/inbound"
OUTBOUND "$work/outbound"
TEMPDIR "$work/tmp"
CREATEPKTDIR "$work/tmp"
PACKETDIR "$work/outbound"
STATSFILE "$work/stats"
AKA 2:280/1.0
DOMAIN "FidoNet"
NETMAIL "NETMAIL" 2:280/1.0 MSG "$netmail_dir"
AREA "BAD" 2:280/1.0 MSG "$work/bad"
PREFS

clear_sent_bit() {
  # The attribute word is little-endian at offset 186; Sent is bit value 8.
  local file=$1 low
  low=$(od -An -tu1 -j186 -N1 "$file" | tr -d ' ')
  printf "\\$(printf '%03o' $((low & ~8 & 255)))" |
    dd of="$file" bs=1 seek=186 conv=notrunc status=none
}

number=0
for to_name in "$@"; do
  number=$((number + 1))
  printf 'Netmail %d of the fixture, to %s.\n' "$number" "$to_name" >"$work/text.txt"
  crashwrite DIR "$work/inbound" FROMNAME "Fixture Sender" FROMADDR 2:280/2 \
    TONAME "$to_name" TOADDR 2:280/1 SUBJECT "Fixture $number" TEXT "$work/text.txt" >/dev/null
  ls "$netmail_dir" >"$work/before"
  # One toss per packet, so the message numbers follow the order given.
  crashmail SETTINGS "$work/crashmail.prefs" TOSS NOSECURITY >"$work/toss.log" 2>&1 ||
    { cat "$work/toss.log" >&2; exit 1; }
  new_file=$(ls "$netmail_dir" | grep -vxF -f "$work/before" || true)
  if [[ -z "$new_file" || "$new_file" == *$'\n'* ]]; then
    echo "crashmail_fixture.sh: crashmail did not import the netmail to '$to_name'" >&2
    cat "$work/toss.log" >&2
    exit 1
  fi
  if $unsent; then clear_sent_bit "$netmail_dir/$new_file"; fi
  echo "$new_file"
done
