#!/bin/bash
# The README's first command in a fresh Debian 12 root, as root: a minimal
# base system made by debootstrap from the apt mirror this machine uses,
# this source tree copied in (tracked files only), then the command run
# inside with chroot. It passes when the demo reaches its last step.
#
#   bash tests/fresh-root/quick_start.sh [SCRATCH_DIR]
#
# The base system is kept in SCRATCH_DIR/base (default build-fresh-root/)
# and copied anew for every run, so a second run needs no download for it;
# the packages of the quick start are downloaded in every run. Needs root,
# debootstrap (installed when missing), network access to the mirror, and
# about 1 GB.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
scratch=${1:-$source_dir/build-fresh-root}
[ "$(id -u)" -eq 0 ] || { echo "quick_start.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
start=$(date +%s)

# The README's first command, as a newcomer pastes it.
first_command=$(sed -n '/^## Quick start/,/^## /{/^    /{s/^    //p;q}}' README.md)
[ -n "$first_command" ] || { echo "quick_start.sh: no command in the README's Quick start" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
fi
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/* *$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$scratch"
if [ ! -e "$scratch/base/etc/debian_version" ]; then
  echo "== debootstrap bookworm from $mirror"
  rm -rf "$scratch/base"
  debootstrap --variant=minbase bookworm "$scratch/base" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -20 "$scratch/debootstrap.log" >&2; exit 1; }
fi

root=$scratch/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
umount "$root/proc" 2>/dev/null || true
rm -rf "$root"
cp -a "$scratch/base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/root/dravolk"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 tar -cf - --no-recursion) |
    tar -xf - -C "$root/root/dravolk"
else
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$root/root/dravolk"
fi
mount -t proc proc "$root/proc"

echo "== In the fresh root: $first_command"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  /bin/sh -c "cd /root/dravolk && $first_command" 2>&1 | tee "$scratch/quick_start.log"
status=${PIPESTATUS[0]}
elapsed=$(( $(date +%s) - start ))
if [ "$status" -eq 0 ] && grep -q '^=== Step 5 of 5: \$ dravolk K' "$scratch/quick_start.log" &&
   grep -q '^Demo finished: Init, robot, Tweek, robot, K\.' "$scratch/quick_start.log"; then
  echo "fresh-root quick start: passed in ${elapsed} s"
else
  echo "fresh-root quick start: FAILED (exit $status) after ${elapsed} s; the log is $scratch/quick_start.log" >&2
  exit 1
fi
