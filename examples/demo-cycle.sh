#!/usr/bin/env bash
# Runs one whole batch cycle on a copy of examples/sample-netmail/ and shows
# what each step printed, its exit code and what it did to the messages:
#
#   examples/demo-cycle.sh BUILD_DIR [K|R]
#
# Init, Tweek, the robot, Tweek, then K (the default) or R. The robot is the
# stand-in built as BUILD_DIR/tests/mark_received: it marks every listed
# message Received, as the robot does once it has handled one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [K|R]}
final=${2:-K}
case $final in
  K | R) ;;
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
echo "Working in a copy: $scratch (removed at the end)"

# One line per message: size, attribute word and its marks, and what the
# step changed.
declare -A before=()
show_messages() {
  local file name size word marks note sum
  declare -A now=()
  for file in $(ls netmail | sort -n | sed 's|^|netmail/|'); do
    name=${file#netmail/}
    size=$(stat -c %s "$file")
    low=0 high=0
    read -r low high < <(od -An -tu1 -j186 -N2 "$file" 2>/dev/null) || true
    word=$(( ${low:-0} + 256 * ${high:-0} ))
    marks=""
    (( word & 4 )) && marks+=" Received"
    (( word & 8 )) && marks+=" Sent"
    (( word & 256 )) && marks+=" Local"
    sum=$(md5sum < "$file")
    now[$name]=$sum
    note=""
    if [ -n "${before[$name]+set}" ] && [ "${before[$name]}" != "$sum" ]; then note="   <- changed"; fi
    printf '    %-7s %4d bytes  attributes %5d%s%s\n' "$name" "$size" "$word" "${marks:- (none)}" "$note"
  done
  for name in $(printf '%s\n' "${!before[@]}" | sort -n); do
    [ -n "${now[$name]+set}" ] || printf '    %-7s deleted\n' "$name"
  done
  before=()
  for name in "${!now[@]}"; do before[$name]=${now[$name]}; done
  if [ -e 'DV.$$$' ]; then
    echo "  DV.\$\$\$:"
    tr -d '\r' < 'DV.$$$' | sed 's/^/    /'
  else
    echo "  DV.\$\$\$: absent"
  fi
}

# step LABEL COMMAND...: runs the command and shows what it did.
step() {
  local label=$1 status
  shift
  echo
  echo "=== \$ $label"
  # The program ends its lines with CR LF; show them as plain lines.
  set +e
  "$@" | tr -d '\r' | sed 's/^/  | /'
  status=${PIPESTATUS[0]}
  set -e
  echo "  exit code: $status"
  show_messages
}

echo
echo "=== The sample netmail directory"
show_messages
step "dravolk Init netmail" "$dravolk" Init netmail
step "dravolk Tweek" "$dravolk" Tweek
step "robot (mark_received)" "$robot"
step "dravolk Tweek" "$dravolk" Tweek
step "robot (mark_received)" "$robot"
step "dravolk $final" "$dravolk" "$final"
