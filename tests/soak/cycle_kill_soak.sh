#!/bin/bash
# A soak of the cycle against power loss: ROUNDS times, two messages for
# the robot and one for the sysop arrive, a cycle starts in a session of
# its own, and at a random moment within its first second the whole
# session is killed with SIGKILL (as a power cut, or systemd's KILL after
# its stop timeout, would end it). Then cycles run until one ends clean,
# and every message is counted: each robot message handled exactly once
# by each configuration and gone after K (or still there after R), every
# sysop message byte for byte as it came, nothing else in the directory.
# Not part of the suite (it takes a minute and is random); run it by hand
# after changing the cycle:
#   tests/soak/cycle_kill_soak.sh build/dravolk [ROUNDS] [K|R]
# Needs python3 for its robot. Exit 0 when every message is accounted for.
set -u
binary=$(realpath "${1:?usage: cycle_kill_soak.sh DRAVOLK [ROUNDS] [K|R]}")
rounds=${2:-60}
final=${3:-K}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# The cycle built beside the program.
cycle_program=$(dirname "$binary")/dravolk-cycle
# shellcheck source=tests/shell/message_file.sh
source "$source_dir/tests/shell/message_file.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/work/netmail" "$scratch/handled" "$scratch/kept"
cp "$source_dir/tests/soak/cycle_kill_soak.py" "$scratch/bin/robot"
printf '#!/bin/sh\nsleep 0.0%s\n' 3 >"$scratch/bin/toss"
chmod +x "$scratch"/bin/*
export CASE_DIR=$scratch NETMAIL=$scratch/work/netmail
configs="cf1 cf2 cf3"

# One start, in a session of its own; its pid, which is the session's, in $cycle.
start_cycle() {
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="$configs" \
    FINAL_PASS="$final" DRAVOLK="$binary" NETMAIL_DIR=netmail WORK_DIR="$scratch/work" \
    TOSS="$scratch/bin/toss" SCAN=true LOG_FILE="$scratch/log" LOCK_WAIT=5 ROBOT_TIMEOUT=30 \
    RESUME_ATTEMPTS=100000 setsid "$cycle_program" >>"$scratch/stdout" 2>>"$scratch/stderr" &
  cycle=$!
}

next=1
killed=0
# bash reports each killed start on standard error: not the soak's news.
exec 3>&2 2>/dev/null
for _ in $(seq "$rounds"); do
  for _ in 1 2; do
    write_message "$scratch/work/netmail/$next.msg" Sender Vorn "r$next" 0
    next=$((next + 1))
  done
  write_message "$scratch/work/netmail/$next.msg" Sender Sysop "s$next" 0
  cp "$scratch/work/netmail/$next.msg" "$scratch/kept/$next.msg"
  next=$((next + 1))
  start_cycle
  sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  pkill -KILL -s "$cycle" 2>/dev/null && killed=$((killed + 1))
  wait "$cycle"
done
exec 2>&3 3>&-

clean=no
for _ in 1 2 3 4 5; do
  start_cycle
  { wait "$cycle"; } 2>/dev/null
  code=$?
  if [ "$code" -eq 0 ] && [ ! -e "$scratch/work/dravolk-cycle.state" ]; then clean=yes; break; fi
done

bad=0
problem() {
  echo "$*"
  bad=$((bad + 1))
}
[ "$clean" = yes ] || problem "no clean cycle after the kills (last status $code): $(tail -n 3 "$scratch/stderr")"
for number in $(seq 1 $((next - 1))); do
  file=$scratch/work/netmail/$number.msg
  if [ -e "$scratch/kept/$number.msg" ]; then
    cmp -s "$scratch/kept/$number.msg" "$file" || problem "message $number to the sysop changed or gone"
    continue
  fi
  for config in $configs; do
    record=$scratch/handled/$config.r$number
    if [ ! -e "$record" ]; then
      problem "message $number never handled by $config"
    elif [ "$(wc -l <"$record")" -ne 1 ]; then
      problem "message $number handled $(wc -l <"$record") times by $config"
    fi
  done
  if [ "$final" = K ] && [ -e "$file" ]; then problem "message $number left behind after K"; fi
  if [ "$final" = R ] && [ ! -e "$file" ]; then problem "message $number gone after R"; fi
done
[ -e "$scratch/listed-but-missing" ] && problem "listed but missing: $(sort -u "$scratch/listed-but-missing" | paste -sd ' ')"
for file in "$scratch/work/netmail"/* "$scratch/work/netmail"/.*; do
  name=${file##*/}
  case $name in . | .. | '*' | '.*') ;; *[!0-9]*.msg | .msg) problem "another file in the netmail directory: $name" ;; *.msg) ;; *) problem "another file in the netmail directory: $name" ;; esac
done
echo "$rounds rounds, $killed cycles killed, $((next - 1)) messages, final pass $final: $bad problems"
[ "$bad" -eq 0 ]
