#!/bin/bash
# The README's first command in a fresh Debian 12 root, as root: a minimal
# base system made by debootstrap from the apt mirror this machine uses,
# this source tree copied in (tracked files only), then the command run
# inside with chroot. It passes when the demo reaches its last step.
#
#   bash tests/fresh-root/quick_start.sh [SCRATCH_DIR]
#   bash tests/fresh-root/quick_start.sh --in ROOT
#
# The base system is kept in SCRATCH_DIR/base (default
# ${TMPDIR:-/tmp}/dravolk-fresh-root, outside the tree) and copied anew for
# every run, so a second run needs no download for it; the packages of the
# quick start are downloaded in every run. With --in, the command runs in
# ROOT itself, a root that fresh_root_make made (the CI step's, which goes
# on to the package in the same root). Needs root, network access to the
# mirror, and about 600 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
# shellcheck source=lib.sh
source tests/fresh-root/lib.sh
[ "$(id -u)" -eq 0 ] || { echo "quick_start.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
start=$SECONDS

# The README's first command, as a newcomer pastes it.
first_command=$(readme_block "## Quick start" "Then, from the top of the source tree, as root:")
first_command=$(head -n 1 <<<"$first_command")
[ -n "$first_command" ] || { echo "quick_start.sh: no command in the README's Quick start" >&2; exit 1; }

if [ "${1:-}" = --in ]; then
  root=${2:?usage: quick_start.sh --in ROOT}
  log=$root.quick_start.log
else
  scratch=${1:-${TMPDIR:-/tmp}/dravolk-fresh-root}
  mkdir -p "$scratch"
  fresh_root_make "$scratch/base"
  root=$scratch/root
  rm -rf "$root"
  cp -a "$scratch/base" "$root"
  log=$scratch/quick_start.log
fi
fresh_root_tree "$source_dir" "$root"

# The argument is checked before apt or the build is reached: --help and a
# wrong letter end at once, and nothing is installed for them.
echo "== In the fresh root: sh examples/quick-start.sh --help, then x"
in_fresh_root "$root" 'sh examples/quick-start.sh --help' >"$log.help" 2>&1 ||
  { cat "$log.help" >&2; echo "quick_start.sh: --help failed" >&2; exit 1; }
grep -q '^usage: sh examples/quick-start.sh \[K|R\]' "$log.help" || { echo "quick_start.sh: --help printed no usage" >&2; exit 1; }
wrong=0
in_fresh_root "$root" 'sh examples/quick-start.sh x' >"$log.wrong" 2>&1 || wrong=$?
[ "$wrong" -eq 2 ] && grep -q "the last pass is K or R, not 'x'" "$log.wrong" ||
  { cat "$log.wrong" >&2; echo "quick_start.sh: 'x' ended with $wrong" >&2; exit 1; }
! in_fresh_root "$root" 'command -v cmake || [ -e build-demo ]' >/dev/null ||
  { echo "quick_start.sh: --help or x installed or built something" >&2; exit 1; }

echo "== In the fresh root: $first_command"
status=0
in_fresh_root "$root" "$first_command" 2>&1 | tee "$log" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^=== Step 5 of 5: \$ dravolk K' "$log" ||
   ! grep -q '^Demo finished: Init, robot, Tweek, robot, K\.' "$log"; then
  echo "fresh-root quick start: FAILED (exit $status) after $((SECONDS - start)) s; the log is $log" >&2
  exit 1
fi
# The letter in any case, as the program takes it.
in_fresh_root "$root" 'sh examples/quick-start.sh r' >"$log.r" 2>&1 &&
  grep -q '^Demo finished: Init, robot, Tweek, robot, R\.' "$log.r" ||
  { tail -n 20 "$log.r" >&2; echo "quick_start.sh: 'r' did not end the demo with R" >&2; exit 1; }
echo "fresh-root quick start: passed in $((SECONDS - start)) s (--help and x refused first, r taken as R)"
