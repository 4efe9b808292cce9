#!/usr/bin/env bash
# The README's first command in a fresh Debian 12 root (debootstrap from the
# apt mirror, then the command inside with chroot).
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-fresh-root
if bash tests/fresh-root/quick_start.sh "$PWD/build-fresh-root" >build-fresh-root/ci.log 2>&1; then
  tail -n 1 build-fresh-root/ci.log
else
  tail -n 40 build-fresh-root/ci.log >&2
  exit 1
fi
