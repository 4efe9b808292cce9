#!/usr/bin/env bash
# CI step: one fresh Debian 12 root (debootstrap, once per run, outside the
# tree under ${TMPDIR:-/tmp}, removed at the end) for the README's first
# command (the quick start) and then, in the same root, the package built
# and installed with the README's commands and a node set up and run under
# systemd itself (tests/fresh-root/node.sh). Prints the time, the downloads
# and the disk of each part.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../fresh-root/lib.sh
source tests/fresh-root/lib.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dravolk-fresh-root.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
log=$scratch/ci.log
: >"$log"
# part NAME COMMAND...: runs one part, its output in the log, its figures after.
part() {
  local name=$1 since=$SECONDS status=0
  shift
  "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fresh_root: $name FAILED" >&2
    exit 1
  fi
  echo "   $name: $((SECONDS - since)) s, root now $(du -sm "$root" | cut -f1) MB"
}
part debootstrap fresh_root_make "$root"
part "quick start" bash tests/fresh-root/quick_start.sh --in "$root"
tail -n 1 "$root.quick_start.log" >/dev/null
part "package and node" bash tests/fresh-root/node.sh "$root"
grep -E '^   (Need to get|After this)' "$log" | sed 's/^ */   apt: /' || true
echo "fresh_root: the quick start, the package built and installed, a node under systemd with a round trip, and its purge in one Debian 12 root"
