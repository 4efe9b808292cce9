#!/usr/bin/env bash
# Runs a Windows program under Wine, in the Wine prefix of the build it
# belongs to (BUILD/wine-prefix, made on first use), never in the user's own.
#   usage: wine-run.sh [--as-linux-caller] PROGRAM.exe [ARGUMENT ...]
# --as-linux-caller runs dravolk.exe for the end-to-end tests written against
# the Linux build: the drive letters of DRAVOLK_DRIVES become the prefix's
# only drives besides C: and Z:, and the arguments reach the program joined
# by single blanks, as the Linux build reads its command tail.
set -euo pipefail

as_linux_caller=false
if [ "${1:-}" = "--as-linux-caller" ]; then
  as_linux_caller=true
  shift
fi
program=$(realpath "${1:?usage: wine-run.sh [--as-linux-caller] PROGRAM.exe [ARGUMENT ...]}")
shift

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

# The build directory is the nearest one above the program with a CMake cache.
build=$(dirname "$program")
while [ ! -f "$build/CMakeCache.txt" ]; do
  [ "$build" != / ] || { echo "wine-run.sh: $program is in no build directory" >&2; exit 125; }
  build=$(dirname "$build")
done

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  exec 8>"$build/wine-prefix.lock"
  flock 8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$wineserver" -w
  fi
  exec 8>&-
fi

if ! $as_linux_caller; then
  exec "$wine" "$program" "$@"
fi

# The drive table is the prefix's: one such run at a time.
exec 9>"$build/wine-drives.lock"
flock 9
devices="$WINEPREFIX/dosdevices"
for link in "$devices"/?:; do
  case "${link##*/}" in
    c: | z:) ;;
    *) rm -f "$link" ;;
  esac
done
IFS=';' read -r -a entries <<<"${DRAVOLK_DRIVES:-}"
for entry in "${entries[@]}"; do
  letter=${entry%%=*}
  directory=${entry#*=}
  case "$letter" in [A-Za-z]) ;; *) continue ;; esac
  letter=${letter,,}
  [ "$letter" != c ] && [ "$letter" != z ] && [ "${directory:0:1}" = / ] || continue
  [ -e "$devices/$letter:" ] || [ -L "$devices/$letter:" ] || ln -s "$directory" "$devices/$letter:"
done

launcher="$build/tests/joined_tail_launch.exe"
windows_program="Z:${program//\//\\}"
exec "$wine" "$launcher" "$windows_program" "$@"
