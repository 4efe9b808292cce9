#!/usr/bin/env bash
# Runs a Windows program under Wine, in a Wine prefix of the build it
# belongs to (made on first use), never in the user's own.
#   usage: wine-run.sh [--as-linux-caller] PROGRAM.exe [ARGUMENT ...]
# --as-linux-caller runs dravolk.exe for the end-to-end tests written against
# the Linux build, in a prefix of their own: the drive letters of
# DRAVOLK_DRIVES become the prefix's only drives besides C: and Z:, and the
# arguments reach the program joined by single blanks, as the Linux build
# reads its command tail.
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

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
if $as_linux_caller; then
  export WINEPREFIX="$build/wine-prefix-e2e"
else
  export WINEPREFIX="$build/wine-prefix"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 8>&- || true
    "$wineserver" -w
  fi
  exec 8>&-
fi

# One server for the prefix that stays a minute after its last program: a
# server that goes away just as the next program connects fails that
# program. The first program of a new server starts Wine's services, which
# keep its standard output open for the server's lifetime; a program of our
# own takes that part, so that no caller waits on its pipe for a minute.
keep_server() {
  exec 7>"$WINEPREFIX.server.lock"
  flock 7
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 7>&- 8>&- 9>&- || true
  fi
  exec 7>&-
}

if ! $as_linux_caller; then
  keep_server
  exec "$wine" "$program" "$@"
fi

# The drive table is the prefix's: the runs that want the table it has
# share it; one that wants another waits until no run is left, sets it
# alone, and looks again once it shares the lock (taking it shared again
# is not atomic, and another may have set its own table in between).
exec 9>"$WINEPREFIX.drives.lock"
wanted=${DRAVOLK_DRIVES:-}
table="$WINEPREFIX/drive-table"
table_is_wanted() { [ -f "$table" ] && [ "$(cat "$table")" = "$wanted" ]; }
while :; do
  flock -s 9
  table_is_wanted && break
  flock -x 9
  table_is_wanted && continue
  devices="$WINEPREFIX/dosdevices"
  for link in "$devices"/?:; do
    case "${link##*/}" in
      c: | z:) ;;
      *) rm -f "$link" ;;
    esac
  done
  IFS=';' read -r -a entries <<<"$wanted"
  for entry in "${entries[@]}"; do
    letter=${entry%%=*}
    directory=${entry#*=}
    case "$letter" in [A-Za-z]) ;; *) continue ;; esac
    letter=${letter,,}
    [ "$letter" != c ] && [ "$letter" != z ] && [ "${directory:0:1}" = / ] || continue
    [ -e "$devices/$letter:" ] || [ -L "$devices/$letter:" ] || ln -s "$directory" "$devices/$letter:"
  done
  # A running wineserver keeps the drive list it found when it started.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  printf '%s' "$wanted" >"$table"
done

launcher="$build/tests/joined_tail_launch.exe"
windows_program="Z:${program//\//\\}"
# Wine on a busy machine now and then fails to start a program at all; the
# launcher's marker tells that from the program's own exit code.
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
export DRAVOLK_LAUNCH_MARKER="Z:${marker//\//\\}"
for attempt in 1 2 3; do
  keep_server
  rm -f "$marker"
  # Not exec: the lock must go when the run ends, and a wineserver started
  # by the run must not inherit it and hold it for its own lifetime.
  status=0
  "$wine" "$launcher" "$windows_program" "$@" 9>&- || status=$?
  [ -e "$marker" ] && break
  echo "wine-run.sh: Wine did not start the launcher (exit $status), attempt $attempt" >&2
  sleep 1
done
exit "$status"
