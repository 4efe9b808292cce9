#!/usr/bin/env bash
# The move from the former batch-file cycle under Wine: cycle.cmd as it is
# shipped now (a few lines that run dravolk-cycle.exe beside it), and what
# the old cycle.cmd may have left for dravolk-cycle.exe: its settings file
# cycle-settings.cmd beside the program, its lock folder dravolk-cycle.lock
# (token folders, each with the file "held" that a running cycle.cmd and
# its steps hold open) and its note of a stopped cycle. Each case's program
# folder holds copies of dravolk-cycle.exe and cycle.cmd with a cycle.conf
# of its own, as a node has them.
#
#   usage: cycle_upgrade.sh WINDOWS_BUILD LINUX_BUILD [CASE_NAME_PATTERN]
# CYCLE_EXE, CYCLE_CMD and DRAVOLK_EXE name other programs (an unpacked
# release, say); WINEPREFIX another Wine prefix (default:
# WINDOWS_BUILD/wine-prefix-cycle).
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_upgrade.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
linux_build=$(realpath "${2:?usage: cycle_upgrade.sh WINDOWS_BUILD LINUX_BUILD [PATTERN]}")
only=${3:-}
cycle_exe=$(realpath -m "${CYCLE_EXE:-$windows_build/dravolk-cycle.exe}")
dravolk_exe=$(realpath -m "${DRAVOLK_EXE:-$windows_build/dravolk.exe}")
robot_exe=$windows_build/tests/mark_received.exe
wrapper=$(realpath -m "${CYCLE_CMD:-$source_dir/examples/windows/cycle.cmd}")
needed_files=("$cycle_exe" "$dravolk_exe" "$robot_exe" "$wrapper" "$linux_build/dravolk" "$linux_build/tests/mark_received")
# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"

case_runs() {
  case_name=$1
  if [ -n "$only" ] && [[ $case_name != *$only* ]]; then return 1; fi
  ran=$((ran + 1))
}

# A case's folders: the spool with the netmail and the mail to toss, and the
# program folder (with a blank in its name) with cycle.conf beside the program.
case_folder() {
  dir=$scratch/$1
  program="$dir/Dravolk Cycle"
  mkdir -p "$dir/spool" "$program"
  cp -a "$base/netmail" "$dir/spool/netmail"
  cp -a "$base/toss-mixed" "$dir/toss"
  cp "$cycle_exe" "$wrapper" "$program/"
  cat >"$program/cycle.conf" <<CONF
ROBOT='$(win "$stand_ins/robot.cmd")'
ROBOT_CONFIGS='cf1 cf2'
TOSS='$(win "$stand_ins/toss.cmd")'
SCAN='$(win "$stand_ins/scan.cmd")'
DRAVOLK='$(win "$dravolk_exe")'
NETMAIL_DIR='$(win "$dir/spool/netmail")'
WORK_DIR='$(win "$dir/spool")'
LOG_FILE='$(win "$dir/cycle.log")'
TOSS_BUSY_FILE=
SYSLOG=no
FINAL_PASS=K
LOCK_WAIT=0
CLEAR_SENT_AFTER_TOSS=no
CONF
}

# start DIR [NAME=VALUE ...] PROGRAM [ARGUMENT ...]: one start of the case
# in a clean environment (the stand-ins' variables and NAME=VALUE only), the
# Nth: its output goes to DIR/stdout.N and stderr.N.
start() {
  local dir=$1 number
  shift
  number=$(($(cat "$dir/starts" 2>/dev/null || echo 0) + 1))
  echo "$number" >"$dir/starts"
  env -i PATH="$PATH" HOME="$HOME" USER="${USER:-root}" WINEPREFIX="$WINEPREFIX" WINEDEBUG="$WINEDEBUG" \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES" STEP_LOG="$(win "$dir/steps")" TOSSED="$(win "$dir/toss")" \
    TOSS_INTO="$(win "$dir/spool/netmail")" MARK_RECEIVED="$(win "$robot_exe")" \
    FAULT_DONE="$(win "$dir/fault.$number")" "$@" </dev/null >"$dir/stdout.$number" 2>"$dir/stderr.$number"
}

said() { tr -d '\r' <"$1"; }

# ends_with DIR N STATUS GOT LINE: start N ended with STATUS and said LINE
# (after "dravolk-cycle: ") on standard error.
ends_with() {
  local dir=$1 number=$2 expected=$3 got=$4 line=$5
  [ "$got" -eq "$expected" ] || fail "start $number ended with $got, not $expected: $(said "$dir/stderr.$number")"
  [ "$(said "$dir/stderr.$number")" = "dravolk-cycle: $line" ] ||
    fail "start $number said '$(said "$dir/stderr.$number")', not 'dravolk-cycle: $line'"
}

# The cycle was done: the list gone, every message as the Linux build's
# steps leave them.
whole_cycle_ran() {
  local dir=$1
  local list=$dir/spool/DV.\$\$\$
  # A resumed cycle is followed by a whole one, whose Init finds nothing.
  [ ! -e "$list" ] || [ "$(cat "$list")" = $'NONE\r' ] || fail "DV.\$\$\$ still lists messages"
  mkdir "$dir/linux"
  cp -a "$base/netmail" "$dir/linux/netmail"
  cp "$base/toss-mixed/"*.msg "$dir/linux/netmail/"
  reference "$dir/linux" "I M T M K"
  diff -r "$dir/linux/netmail" "$dir/spool/netmail" >/dev/null || fail "the messages differ from the Linux build's"
}

moving=' (README.txt, "Moving from cycle.cmd")'

# cycle.cmd hands its arguments to dravolk-cycle.exe beside it, from a
# folder with a blank in its name, and ends with its status.
if case_runs "cycle.cmd runs dravolk-cycle.exe beside it with its arguments and status"; then
  case_folder wrapper
  start "$dir" ROBOT_FAULT=exit1 "$wine" cmd /c "$(win "$program/cycle.cmd")"
  ends_with "$dir" 1 1 $? "stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); the final pass did not run; the next start resumes at this step"
  start "$dir" "$wine" cmd /c "$(win "$program/cycle.cmd")" --status
  status=$?
  [ "$status" -eq 1 ] || fail "cycle.cmd --status of a stopped cycle ended with $status, not 1"
  grep -qF "stopped at robot 1 (cf1)" <(said "$dir/stdout.2") || fail "cycle.cmd --status said '$(said "$dir/stdout.2")'"
  start "$dir" "$wine" cmd /c "$(win "$program/cycle.cmd")"
  status=$?
  [ "$status" -eq 0 ] || fail "the resumed cycle ended with $status: $(said "$dir/stderr.3")"
  whole_cycle_ran "$dir"
fi

# Never the defaults in place of the node's settings: cycle-settings.cmd
# beside the program is refused also beside a cycle.conf (the release's own,
# unpacked over the old folder), and a batch file is no settings file.
# name | what is beside the program | DRAVOLK_CYCLE_CONF (in the program folder) | the refusal
settings_cases=(
  "cycle-settings.cmd alone|only-batch||@P@\\cycle-settings.cmd holds the settings of the former cycle.cmd, which dravolk-cycle does not read: write them into @P@\\cycle.conf as NAME='value' lines, then delete or rename @P@\\cycle-settings.cmd$moving"
  "cycle-settings.cmd beside cycle.conf|both||@P@\\cycle-settings.cmd holds the settings of the former cycle.cmd, which dravolk-cycle does not read: write them into @P@\\cycle.conf as NAME='value' lines, then delete or rename @P@\\cycle-settings.cmd$moving"
  "DRAVOLK_CYCLE_CONF naming a batch file|both|NODE.CMD|DRAVOLK_CYCLE_CONF names @P@\\NODE.CMD, a batch file, as the former cycle.cmd read its settings; dravolk-cycle reads NAME='value' lines: write the settings into a cycle.conf and name that file$moving"
)
for row in "${settings_cases[@]}"; do
  IFS='|' read -r name beside named line <<<"$row"
  case_runs "$name: nothing runs" || continue
  case_folder "settings-${beside}${named}"
  echo '@if not defined FINAL_PASS set "FINAL_PASS=R"' >"$program/cycle-settings.cmd"
  cp "$program/cycle-settings.cmd" "$program/NODE.CMD"
  [ "$beside" = both ] || rm "$program/cycle.conf"
  conf=()
  [ -z "$named" ] || conf=(DRAVOLK_CYCLE_CONF="$(win "$program/$named")")
  start "$dir" "${conf[@]}" "$wine" "$program/dravolk-cycle.exe"
  ends_with "$dir" 1 2 $? "${line//@P@/$(win "$program")}"
  [ ! -e "$dir/steps" ] || fail "a step ran: $(cat "$dir/steps")"
  [ ! -e "$dir/spool/dravolk-cycle.lock" ] || fail "the start took the lock"
done

# The lock folder of a cycle.cmd that is gone: removed by the first start
# when it holds nothing but cycle.cmd's tokens, each empty or with its
# file "held" that no process holds; the cycle then runs as ever.
# name | the folder's entries (file or dir/, under dravolk-cycle.lock) |
#   status | the refusal ("" none, @L@ the lock folder)
lock_cases=(
  "an empty lock folder||0|"
  "tokens of cycle.cmds that were killed|1234529871-1/ 1234529871-1/held 77-3/|0|"
  "a file beside the tokens|1234529871-1/ 1234529871-1/held notes.txt|2|@L@ is a folder, not the cycle's lock file, and holds notes.txt, which the former cycle.cmd never leaves there; once no cycle.cmd runs, remove the folder @L@$moving"
  "a folder that is no token|backup/|2|@L@ is a folder, not the cycle's lock file, and holds backup, which the former cycle.cmd never leaves there; once no cycle.cmd runs, remove the folder @L@$moving"
  "a token with more than its file|1234529871-1/ 1234529871-1/held 1234529871-1/DV.\$\$\$|2|@L@ is a folder, not the cycle's lock file, and holds 1234529871-1, which the former cycle.cmd never leaves there; once no cycle.cmd runs, remove the folder @L@$moving"
)
for row in "${lock_cases[@]}"; do
  IFS='|' read -r name entries expected line <<<"$row"
  case_runs "the lock folder of cycle.cmd: $name" || continue
  case_folder "lock$ran"
  lock=$dir/spool/dravolk-cycle.lock
  mkdir "$lock"
  for entry in $entries; do
    if [[ $entry == */ ]]; then mkdir "$lock/$entry"; else : >"$lock/$entry"; fi
  done
  before=$(cd "$lock" && find . | sort)
  start "$dir" "$wine" "$program/dravolk-cycle.exe"
  status=$?
  if [ "$expected" -eq 0 ]; then
    [ "$status" -eq 0 ] || fail "the start ended with $status: $(said "$dir/stderr.1")"
    [ -f "$lock" ] || fail "dravolk-cycle.lock is not the cycle's lock file now"
    grep -qaF "removed $(win "$dir/spool")/dravolk-cycle.lock, the lock folder that the former cycle.cmd left (no cycle.cmd held it)" \
      "$dir/cycle.log" || fail "the log does not tell the folder's removal"
    whole_cycle_ran "$dir"
  else
    ends_with "$dir" 1 "$expected" "$status" "${line//@L@/$(win "$dir/spool")/dravolk-cycle.lock}"
    [ "$(cd "$lock" && find . | sort)" = "$before" ] || fail "the folder was changed"
    [ ! -e "$dir/steps" ] || fail "a step ran: $(cat "$dir/steps")"
    grep -qaF "${line//@L@/$(win "$dir/spool")/dravolk-cycle.lock}" "$dir/cycle.log" || fail "the refusal is not in the log"
  fi
done

# A cycle.cmd that still runs (or a step it started) holds its token's file
# open: its folder is never removed while it does (75, nothing touched),
# and the first start after it has ended removes it and runs the cycle.
if case_runs "the lock folder of a cycle.cmd that still runs"; then
  case_folder lock-held
  lock=$dir/spool/dravolk-cycle.lock
  mkdir -p "$lock/31337-1" "$lock/42-2"
  : >"$lock/31337-1/held"
  : >"$lock/42-2/held"
  "$wine" cmd /c "$(win "$stand_ins/batch_lock_holder.cmd")" "$(win "$lock/31337-1/held")" "$(win "$dir/opened")" \
    </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 100); do [ -e "$dir/opened" ] && break; sleep 0.1; done
  [ -e "$dir/opened" ] || fail "the stand-in cycle.cmd never opened its token"
  start "$dir" "$wine" "$program/dravolk-cycle.exe"
  ends_with "$dir" 1 75 $? "$(win "$dir/spool")/dravolk-cycle.lock is the lock folder of the former cycle.cmd, and 31337-1\\held in it is held open: a cycle.cmd, or a step it started, still runs; this start stops without touching anything, and a start after it has ended removes the folder"
  [ -f "$lock/31337-1/held" ] || fail "the running cycle.cmd's token was removed"
  [ ! -e "$dir/steps" ] || fail "a step ran: $(cat "$dir/steps")"
  rm -f "$dir/opened"
  wait "$holder"
  start "$dir" "$wine" "$program/dravolk-cycle.exe"
  status=$?
  [ "$status" -eq 0 ] || fail "the start after cycle.cmd ended with $status: $(said "$dir/stderr.2")"
  [ -f "$lock" ] || fail "dravolk-cycle.lock is not the cycle's lock file now"
  whole_cycle_ran "$dir"
fi

# cycle.cmd's note does not tell a Tweek from the robot run after it: not
# taken over by a guess, which would handle messages twice or never.
if case_runs "the note of a cycle that cycle.cmd left stopped"; then
  case_folder note
  printf 'robot 2 0\r\n' >"$dir/spool/dravolk-cycle.state"
  start "$dir" "$wine" "$program/dravolk-cycle.exe"
  ends_with "$dir" 1 2 $? "$(win "$dir/spool")/dravolk-cycle.state is the note of a cycle that the former cycle.cmd left stopped at robot 2 (or the Tweek before it); dravolk-cycle does not take it over: finish that cycle with the old cycle.cmd, then start dravolk-cycle$moving"
  [ ! -e "$dir/steps" ] || fail "a step ran: $(cat "$dir/steps")"
  [ "$(cat "$dir/spool/dravolk-cycle.state")" = $'robot 2 0\r' ] || fail "the note was changed"
fi

echo "cycle_upgrade: $ran cases under Wine, $failures failures"
[ "$ran" -gt 0 ] && [ "$failures" -eq 0 ]
