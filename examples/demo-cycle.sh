#!/usr/bin/env bash
# Runs one whole batch cycle on a copy of examples/sample-netmail/ and shows
# what each step printed, its exit code and what it did to the messages:
#
#   examples/demo-cycle.sh BUILD_DIR [K|R]
#
# The steps are those of the README's cycle: Init, the robot, Tweek, the
# robot with its next configuration, then K (the default) or R. The robot
# is the stand-in built as BUILD_DIR/tests/mark_received: it marks every
# listed message Received, as the robot does once it has handled one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [K|R]}
final=${2:-K}
case $final in
  K | R) ;;
  k | r) final=${final^} ;;
  *) echo "$0: the last pass is K or R, not '$final'" >&2; exit 2 ;;
esac
build=$(cd "$build" && pwd)
dravolk=$build/dravolk
robot=$build/tests/mark_received
for program in "$dravolk" "$robot"; do
  [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dravolk-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/netmail"
cp "$here"/sample-netmail/*.msg "$scratch/netmail/"
cd "$scratch"

# The attribute bits of the stored-message header, by value.
bit_names=(Private Crash Received Sent FileAttached InTransit Orphan KillSent Local
           HoldForPickup Unused FileRequest ReturnReceiptRequest IsReturnReceipt
           AuditRequest FileUpdateRequest)
attribute_names() {
  local word=$1 bit names=""
  for bit in "${!bit_names[@]}"; do
    if (( word & (1 << bit) )); then names+="${names:+ }${bit_names[bit]}"; fi
  done
  echo "${names:-no bits set}"
}

# One line per message: size, to-name, attribute word with its bits by
# name, and whether the step changed it.
declare -A before=()
show_messages() {
  local file name size word sum note to low high
  declare -A now=()
  for name in $(ls netmail | sort -n); do
    file=netmail/$name
    size=$(stat -c %s "$file")
    low=0 high=0
    read -r low high < <(od -An -tu1 -j186 -N2 "$file" 2>/dev/null) || true
    word=$(( ${low:-0} + 256 * ${high:-0} ))
    to=$(dd if="$file" bs=1 skip=36 count=36 status=none | tr '\0' '\n' | head -n 1)
    sum=$(md5sum < "$file")
    now[$name]=$sum
    note=""
    if [ -n "${before[$name]+set}" ] && [ "${before[$name]}" != "$sum" ]; then note="   <- changed"; fi
    printf '    %-7s %4d bytes  to %-13s attributes %4d: %s%s\n' "$name" "$size" "\"$to\"" "$word" \
      "$(attribute_names "$word")" "$note"
  done
  for name in $(printf '%s\n' "${!before[@]}" | sort -n); do
    [ -n "${now[$name]+set}" ] || printf '    %-7s deleted\n' "$name"
  done
  before=()
  for name in "${!now[@]}"; do before[$name]=${now[$name]}; done
  if [ -e 'DV.$$$' ]; then
    echo "  DV.\$\$\$, the list of the robot's messages:"
    tr -d '\r' < 'DV.$$$' | sed 's/^/    /'
  else
    echo "  DV.\$\$\$: absent"
  fi
}

# step NUMBER LABEL WHAT COMMAND...: runs the command and shows what it did.
step() {
  local number=$1 label=$2 what=$3 status
  shift 3
  echo
  echo "=== Step $number of 5: \$ $label"
  echo "    ($what)"
  # The program ends its lines with CR LF; show them as plain lines.
  set +e
  "$@" | tr -d '\r' | sed 's/^/  | /'
  status=${PIPESTATUS[0]}
  set -e
  echo "  exit code: $status"
  show_messages
}

cat <<INTRO
Dravolk demo: one robot cycle on a copy of examples/sample-netmail/,
in $scratch (removed at the end).

The robot's messages are those to VORN (any case, blanks around it
allowed) that no mail program has handled: none of the attribute bits
Received, Sent and Local is set. Of the eight messages below, 1.msg,
10.msg and 12.msg are the robot's; 12.msg was cut short at 120 bytes,
so its attribute word is missing and reads as no bits set.

=== The sample netmail directory
INTRO
show_messages
step 1 "dravolk Init netmail" \
  "lists the robot's messages in DV.\$\$\$, highest number first; exit code 1: some found" \
  "$dravolk" Init netmail
step 2 "robot -C<first configuration>   (the stand-in, mark_received)" \
  "handles each listed message and marks it Received; it writes the whole 190-byte header back, so 12.msg grows from 120 to 190 bytes, the missing bytes zero" \
  "$robot"
step 3 "dravolk Tweek" \
  "clears the Received marks of the listed messages, so that the robot's next configuration sees them again; the list stays" \
  "$dravolk" Tweek
step 4 "robot -C<second configuration>   (the stand-in again)" \
  "the same messages, handled once more and marked Received" \
  "$robot"
if [ "$final" = K ]; then
  what="deletes the listed messages and DV.\$\$\$; every other message stays"
else
  what="keeps the listed messages, writing each header back as it was read, and deletes DV.\$\$\$"
fi
step 5 "dravolk $final" "$what" "$dravolk" "$final"
echo
echo "Demo finished: Init, robot, Tweek, robot, $final. A real node runs the same steps with"
echo "dravolk-cycle, installed with the package (see the README, \"Running a Debian node\")."
