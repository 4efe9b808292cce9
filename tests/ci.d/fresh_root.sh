#!/usr/bin/env bash
# CI step: one fresh Debian 12 root (debootstrap, once per run, outside the
# tree under ${TMPDIR:-/tmp}, removed at the end) for the README's first
# command (the quick start) and then, in the same root, the package built
# with the README's commands, installed, and a node set up by the block of
# debian/README.Debian and run under a systemd walled off from the host
# (tests/fresh-root/node.sh). Prints the time, the downloads and the disk
# of each part.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../fresh-root/lib.sh
source tests/fresh-root/lib.sh
# tests/run_all.sh's install run beside the suites makes the base system
# in its own directory; the step then takes it from there.
made_before=${DRAVOLK_CI_PREPARED:+$DRAVOLK_CI_PREPARED/fresh-root}
if [ "${DRAVOLK_CI_INSTALL_ONLY:-}" = 1 ]; then
  [ -n "$made_before" ] || exit 0
  since=$SECONDS
  fresh_root_make "$made_before"
  echo "   debootstrap: $((SECONDS - since)) s, $(du -sm "$made_before" | cut -f1) MB"
  exit 0
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dravolk-fresh-root.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
if [ -n "$made_before" ] && [ -e "$made_before/etc/debian_version" ]; then
  mv "$made_before" "$root"
  mv "$made_before.debootstrap.log" "$root.debootstrap.log"
  echo "   debootstrap: made beside the suites"
fi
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
